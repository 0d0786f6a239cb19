// The ledger's update cycle on real files: creation, matching, the one
// written form, kept unreadable files, the lock's life, and writers racing.
#include "task_ledger/task_ledger.h"


#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::task_ledger {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Runs the `done:` command and the ledger's creation against real files in a temporary folder. The
// fixture derives the ledger paths under a base folder that does not exist yet; a test writes raw
// bytes with put, calls update through run, which captures standard output, and then compares the
// returned count, the printed lines and the file read back. Other tests age the lock file by hand
// or start several writers at once to check the locked cycle.
class Ledger : public ::testing::Test {
 protected:
  void SetUp() override { ledger_ = TaskLedger::in_base(base_); }

  // Makes the folder first, because nothing exists under base_ until a test writes. The stream is
  // a temporary, so the file is closed and complete when the statement ends.
  void put(const std::string& text) {
    fs::create_directories(ledger_.file.parent_path());
    std::ofstream(ledger_.file, std::ios::binary) << text;
  }
  std::string text() const {
    std::ifstream in(ledger_.file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  json doc() const { return json::parse(text()); }
  // Sorted because directory iteration has no fixed order. Comparing the whole list also exposes a
  // lock or temporary file left behind.
  std::vector<std::string> folder_names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(ledger_.file.parent_path())) {
      out.push_back(e.path().filename());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Runs update with standard output captured.
  std::pair<Result<std::size_t>, std::string> run(std::string_view query) {
    ::testing::internal::CaptureStdout();
    auto r = update(ledger_, query);
    return {std::move(r), ::testing::internal::GetCapturedStdout()};
  }

  static json task(const std::string& text, const std::string& status = "open") {
    return {{"text", text}, {"status", status}, {"created_run", 1}, {"last_seen_run", 1},
            {"stale_runs", 0}};
  }

  // Must stay above base_, whose initialiser calls tmp_.path(): members are initialised in the
  // order they are declared.
  orv::testing::TempDir tmp_;
  fs::path base_ = tmp_.path() / "base";  // missing until a test writes
  TaskLedger ledger_;
};

TEST_F(Ledger, PathsLiveInTheWorkspaceFolder) {
  EXPECT_EQ(ledger_.file, base_ / ".orv/workspace/task_ledger.json");
  EXPECT_EQ(ledger_.lock, base_ / ".orv/workspace/.task_ledger.lock");
}

TEST_F(Ledger, MissingLedgerIsCreatedThenRewrittenPretty) {
  auto [r, out] = run("anything");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(*r, 0u);
  // ensure_exists writes the compact new-ledger text, so this indented form shows that update
  // rewrites the file even when no task matches.
  EXPECT_EQ(text(), "{\n  \"tasks\": [],\n  \"updated_at\": \"\"\n}");
  EXPECT_EQ(out,
            "\u26a0\ufe0f  No open task matching 'anything' found in ledger.\n"
            "    Try: qo \"task list\" to see open tasks\n");
  EXPECT_EQ(folder_names(), std::vector<std::string>{"task_ledger.json"});  // no lock, no temp
}

TEST_F(Ledger, EnsureExistsWritesTheNewLedgerOnceAndNeverOverwrites) {
  ASSERT_TRUE(ensure_exists(ledger_));
  EXPECT_EQ(text(), kNewLedgerText);
  // Differs from the new-ledger text, so a second write by ensure_exists would show.
  put("{\"tasks\":[1]}");
  ASSERT_TRUE(ensure_exists(ledger_));
  EXPECT_EQ(text(), "{\"tasks\":[1]}");
}

TEST_F(Ledger, MarksEveryMatchWithItsOwnTimeAndSortsKeys) {
  json d = {{"updated_at", "2020-01-01T00:00:00Z"},
            {"last_run", 4},
            {"interview", {{"name", {{"asked", true}}}}},
            {"tasks", json::array({task("- [ ] **Fix the deploy script** — café"),
                                   task("deploy: fix the build"), task("Fix the build"),
                                   task("Deploy fix, done already", "done")})}};
  put(d.dump());
  // No open title holds "deploy fix" as a phrase, so the match comes from the separate words: the
  // first title has both, the third lacks "deploy", and the fourth is already done.
  auto [r, out] = run("deploy fix");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(*r, 1u);  // "deploy" is the title of the second task: it lacks "fix"
  EXPECT_EQ(out, "\u2705 Marked done: - [ ] **Fix the deploy script** — café\n");

  // An empty query is contained in every title, so it marks the two tasks the first run left open
  // and reports neither of the finished ones.
  auto [r2, out2] = run("");
  ASSERT_TRUE(r2);
  EXPECT_EQ(*r2, 2u);  // every task not yet done
  EXPECT_EQ(out2, "\u2705 Marked done: deploy: fix the build\n\u2705 Marked done: Fix the build\n");

  const json after = doc();
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(after["tasks"][i]["status"], "done");
    EXPECT_TRUE(after["tasks"][i]["completed_at"].is_string());
  }
  // This task was done before either run, so it gets no completion time.
  EXPECT_FALSE(after["tasks"][3].contains("completed_at"));
  EXPECT_NE(after["updated_at"], "2020-01-01T00:00:00Z");
  EXPECT_EQ(after["updated_at"].get<std::string>().size(), 20u);  // 2025-03-01T12:00:00Z
  EXPECT_EQ(after["interview"], d["interview"]);
  EXPECT_EQ(after["last_run"], 4);
  // One form: sorted keys, two-space indent, UTF-8 kept, no final line feed.
  const std::string t = text();
  // Parsing the file and serialising it again gives the same bytes, which holds only if the file
  // is already in the one form.
  EXPECT_EQ(t, serialize(after));
  EXPECT_LT(t.find("\"interview\""), t.find("\"last_run\""));
  EXPECT_LT(t.find("\"completed_at\""), t.find("\"created_run\""));
  EXPECT_NE(t.find("café"), std::string::npos);
  // A task object sits two levels deep, so it is indented by four spaces and its keys by six.
  EXPECT_NE(t.find("\n    {\n      \"completed_at\""), std::string::npos);
  EXPECT_NE(t.back(), '\n');
}

TEST_F(Ledger, OnlyDoneMatchesStillRewritesWithoutTouchingTheTime) {
  // The keys are out of order and the text is compact, so the rewrite is visible although nothing
  // is marked and updated_at stays.
  put(R"({"updated_at":"2020-01-01T00:00:00Z","tasks":[{"text":"Ship","status":"done"}]})");
  auto [r, out] = run("ship");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0u);
  EXPECT_NE(out.find("No open task matching 'ship'"), std::string::npos);
  EXPECT_EQ(text(),
            "{\n  \"tasks\": [\n    {\n      \"status\": \"done\",\n      \"text\": \"Ship\"\n    }\n"
            "  ],\n  \"updated_at\": \"2020-01-01T00:00:00Z\"\n}");
}

TEST_F(Ledger, EntriesThatAreNotObjectsNeverFailTheUpdate) {
  // The two objects have no status, which counts as not done. The number, the string and the null
  // must pass through unchanged.
  put(R"({"tasks":[3,"x",null,{"text":5},{"text":"Real"}],"updated_at":""})");
  auto [r, out] = run("");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(*r, 2u);  // the object without a text and "Real"
  const json after = doc();
  EXPECT_EQ(after["tasks"][0], 3);
  EXPECT_EQ(after["tasks"][3]["status"], "done");
}

// An unreadable ledger would be replaced by the rewrite: its bytes are kept.
TEST_F(Ledger, UnreadableLedgerIsKeptAsideNotLost) {
  // Two ways to be unreadable: JSON cut off in the middle, and valid JSON whose top level is not
  // an object.
  for (const std::string& broken : {std::string("{\"tasks\": [ {\"text\": \"half"),
                                   std::string("[\"an array\"]")}) {
    // Clears the file kept in the first round, so that exactly two names are expected in each
    // round.
    fs::remove_all(base_);
    put(broken);
    ::testing::internal::CaptureStderr();
    // The query occurs inside the truncated text, so a count of 0 shows that no task is salvaged
    // from it.
    auto [r, out] = run("half");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(*r, 0u);
    EXPECT_NE(out.find("No open task matching"), std::string::npos);
    EXPECT_EQ(text(), "{\n  \"tasks\": [],\n  \"updated_at\": \"\"\n}");

    const auto names = folder_names();
    ASSERT_EQ(names.size(), 2u) << broken;
    EXPECT_EQ(names[0], "task_ledger.json");
    EXPECT_TRUE(names[1].starts_with("task_ledger.json.unreadable-")) << names[1];
    std::ifstream kept(ledger_.file.parent_path() / names[1], std::ios::binary);
    std::stringstream ss;
    ss << kept.rdbuf();
    EXPECT_EQ(ss.str(), broken);
    EXPECT_TRUE(err.starts_with("[ledger] ")) << err;
    EXPECT_NE(err.find("kept it as " + (ledger_.file.parent_path() / names[1]).string()),
              std::string::npos)
        << err;
  }
}

TEST_F(Ledger, TwoUnreadableFilesInOneSecondAreBothKept) {
  for (int i = 0; i < 2; ++i) {
    // Each round writes different bytes. Both rounds normally fall within one second, so a kept
    // name built from the time alone would collide; the folder must end with the ledger and two
    // kept files.
    put("not json " + std::to_string(i));
    ::testing::internal::CaptureStderr();
    auto [r, out] = run("x");
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
  }
  EXPECT_EQ(folder_names().size(), 3u);
}

TEST_F(Ledger, LockIsGoneAfterAFailurePastTheLock) {
  // A folder at this path counts as existing for ensure_exists, so the failure comes only at the
  // read, when the lock is already held.
  fs::create_directories(ledger_.file);  // a folder where the ledger should be
  auto [r, out] = run("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read ledger " + ledger_.file.string());
  EXPECT_FALSE(fs::exists(ledger_.lock));
  EXPECT_EQ(out, "");
}

TEST_F(Ledger, StaleLockIsTakenOverAndLiveOneTimesOut) {
  put(R"({"tasks":[{"text":"Ship"}],"updated_at":""})");
  std::ofstream(ledger_.lock) << "1\n";
  // One second past the 30 s limit. The message prints whole seconds, so "31s" holds as long as
  // update looks at the lock within a second of this line.
  fs::last_write_time(ledger_.lock, fs::file_time_type::clock::now() - 31s);
  ::testing::internal::CaptureStderr();
  auto [r, out] = run("ship");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[ledger] stale lock (age 31s) \u2014 removing\n");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(*r, 1u);
  EXPECT_FALSE(fs::exists(ledger_.lock));

  std::ofstream(ledger_.lock) << "1\n";
  // At 10 s old the lock reaches only about 15 s during the 5 s wait, below the stale limit, so
  // the writer gives up instead of taking it over.
  fs::last_write_time(ledger_.lock, fs::file_time_type::clock::now() - 10s);
  const std::string before = text();
  auto [r2, out2] = run("ship");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message(),
            "timed out after 5s waiting for task_ledger lock at " + ledger_.lock.string());
  // A writer that never got the lock must leave the ledger untouched.
  EXPECT_EQ(text(), before);
}

// Writers in parallel: each one's change survives the others' rewrites.
TEST_F(Ledger, ParallelUpdatesLoseNoMark) {
  json tasks = json::array();
  // One digit per name keeps the queries apart: with ten or more tasks "number1" would also match
  // "number10".
  for (int i = 0; i < 8; ++i) tasks.push_back(task("task number" + std::to_string(i)));
  put(json{{"tasks", tasks}, {"updated_at", ""}}.dump());
  std::vector<std::thread> writers;
  // Sized before the threads start; each thread writes only its own element, so the counts need no
  // lock.
  std::vector<std::size_t> counts(8);
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    writers.emplace_back([&, i] {
      auto r = update(ledger_, "number" + std::to_string(i));
      // 99 stands for a failed update, which the check for 1 then reports.
      counts[i] = r ? *r : 99;
    });
  }
  for (auto& w : writers) w.join();
  ::testing::internal::GetCapturedStdout();
  for (auto c : counts) EXPECT_EQ(c, 1u);
  const json after = doc();
  // If two writers had read the same old document, the later rewrite would have dropped the
  // earlier mark and left a task open.
  for (const auto& t : after["tasks"]) EXPECT_EQ(t["status"], "done");
}

}  // namespace
}  // namespace orv::task_ledger
