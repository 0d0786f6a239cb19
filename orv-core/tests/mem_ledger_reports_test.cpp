// End-to-end `orv-core mem queues`, `mem use`, `mem use-share`, `mem
// recall-bench` and the daemon's `memory_queues` on a real project whose
// memory.db holds ledger rows written as the ledger pass writes them.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/daemon_harness.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "time_util/time_util.h"
#include "use_ledger/ledger_pass.h"

namespace orv::testing {
namespace {

using namespace std::chrono;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

class LedgerReports : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    ASSERT_TRUE(use_ledger::ensure_tables(*db_));
  }
  RunResult orv(const std::vector<std::string>& args) {
    RunResult r = run_orv(args, in_project(dir_.path()));
    return r;
  }
  void chunk(const std::string& id, const std::string& text, const std::string& tag = "",
             const std::string& scope = "") {
    exec(*db_, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, "
               "chunk_tag, scope) VALUES ('" + id + "', 'MEMORY.md', 1, 1, '" + text + "', 'h-" +
                   id + "', 'm', " + (tag.empty() ? "NULL" : "'" + tag + "'") + ", '" + scope + "')");
  }
  void use(const std::string& id, const std::string& turn, const std::string& at,
           const std::string& host = "hook", const std::string& lane = "hook_memory",
           int cited = 0, int corrected = 0) {
    exec(*db_, "INSERT INTO memory_chunk_use (chunk_id, turn_id, host, lane, at, injected, cited, "
               "corrected, detector) VALUES ('" + id + "', '" + turn + "', '" + host + "', '" +
                   lane + "', '" + at + "', 1, " + std::to_string(cited) + ", " +
                   std::to_string(corrected) + ", 'key')");
  }
  static std::string ago(seconds s) { return time_util::utc_string(system_clock::now() - s); }

  TempDir dir_;
  db::DatabasePtr db_;
};

constexpr const char* kClosing =
    "\nNothing here is demoted or deleted. `mem correct` settles one; `loops list` shows the "
    "disputes as open loops.\n";

TEST_F(LedgerReports, QueuesOfAnEmptyLedger) {
  const RunResult run = orv({"mem", "queues"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            std::string("\nLoad-bearing, never confirmed (0) — shown to a model often, never once "
                        "quoted back, and old enough that the silence means something\n  (none)\n"
                        "\nDisputed (0) — you have corrected this more than once\n  (none)\n") +
                kClosing);
  const RunResult json = orv({"mem", "queues", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, "{\n  \"load_bearing\": [],\n  \"disputed\": []\n}\n");
}

TEST_F(LedgerReports, QueuesNameLoadBearingAndDisputedFacts) {
  // Ten silent injections, the first 90 days and one second ago; ten that
  // began 89 days ago; nine a year ago.
  chunk("load-bearing-fact-1", std::string(80, 'x'));
  for (int i = 0; i < 10; ++i) {
    use("load-bearing-fact-1", "lb" + std::to_string(i), ago(days(90) + 1s - seconds(i)));
    use("young", "y" + std::to_string(i), ago(days(89) - seconds(i)));
  }
  for (int i = 0; i < 9; ++i) use("nine", "n" + std::to_string(i), ago(days(365) - seconds(i)));
  // A hundred disputed facts; the queue prints twenty.
  for (int i = 0; i < 100; ++i)
    for (int t = 0; t < 2; ++t)
      use("d" + std::to_string(100 + i), "t" + std::to_string(t), ago(days(1)), "hook", "memory", 0, 1);

  const RunResult run = orv({"mem", "queues"});
  ASSERT_EQ(run.code, 0) << run.err;
  const auto lines = lines_of(run.out);
  ASSERT_GE(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[1],
            "Load-bearing, never confirmed (1) — shown to a model often, never once quoted back, "
            "and old enough that the silence means something");
  EXPECT_EQ(lines[2], "  load-bearing  injected  10 · cited   0 · corrected  0  " + std::string(70, 'x'));
  EXPECT_EQ(lines[4], "Disputed (100) — you have corrected this more than once");
  std::size_t entries = 0;
  for (std::size_t i = 5; i < lines.size() && lines[i].starts_with("  d1"); ++i) {
    EXPECT_TRUE(lines[i].ends_with("  injected   2 · cited   0 · corrected  2  ")) << lines[i];
    ++entries;
  }
  EXPECT_EQ(entries, 20u) << run.out;
  EXPECT_TRUE(run.out.ends_with(kClosing)) << run.out;
}

TEST_F(LedgerReports, UseOfOneFact) {
  RunResult run = orv({"mem", "use", "never-seen"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "chunk never-seen: never injected since the ledger started (that is not the same as "
            "never useful — the ledger only knows what it has seen)\n");
  run = orv({"mem", "use", "never-seen", "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(nlohmann::ordered_json::parse(run.out).dump(),
            R"({"chunk_id":"never-seen","injected":0,"cited":0,"corrected":0,"hosts":[],)"
            R"("first_at":null,"last_at":null})");

  use("c", "t1", "2026-03-01 10:00:00", "hook", "hook_memory", 1, 0);
  use("c", "t2", "2026-03-02 10:00:00", "gateway", "memory", 0, 1);
  use("c", "t3", "2026-03-03 10:00:00", "hook", "hook_memory", 1, 0);
  run = orv({"mem", "use", "c"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "chunk c\n  injected  3\n  cited     2\n  corrected 1\n  hosts     gateway, hook\n"
            "  first     2026-03-01 10:00:00 UTC\n  last      2026-03-03 10:00:00 UTC\n");
}

TEST_F(LedgerReports, UseShareGroupsTheWindow) {
  chunk("done", "shipped", "DONE", "capture:ide:cursor");
  chunk("fact", "a fact", "", "web");
  chunk("issue", "broken", "ISSUE", "a:b:c");
  const std::string recent = ago(hours(1));
  use("done", "t1", recent, "hook", "hook_memory");
  use("fact", "t1", recent, "hook", "hook_memory");
  use("issue", "t2", recent, "hook", "hook_memory");
  use("gone", "t3", recent, "gateway", "memory");
  use("done", "old", ago(days(8)), "hook", "hook_memory");  // outside the default 7 days

  RunResult run = orv({"mem", "use-share"});
  ASSERT_EQ(run.code, 0) << run.err;
  auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 6u) << run.out;
  EXPECT_TRUE(lines[0].starts_with("Notes handed over to an AI, ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" UTC — 3 turn(s), 4 note(s)")) << lines[0];
  EXPECT_EQ(lines[2], "  hook_memory" + std::string(29, ' ') +
                          "      3 handed over   DONE+PLANNED     1 (33%)   +ISSUE/METRIC/RESEARCH "
                          "    2 (66%)   2 turn(s)");
  EXPECT_EQ(lines[3], "  memory" + std::string(34, ' ') +
                          "      1 handed over   DONE+PLANNED     0 ( 0%)   +ISSUE/METRIC/RESEARCH "
                          "    0 ( 0%)   1 turn(s)   (1 note(s) gone)");
  EXPECT_EQ(lines[5],
            "  not measured: the browser extension's inject lane (it does not report which notes it "
            "inserted yet)");

  run = orv({"mem", "use-share", "--by", "scope,tag", "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  const auto report = nlohmann::ordered_json::parse(run.out);
  EXPECT_EQ(report["by"].dump(), R"(["scope","tag"])");
  std::vector<std::string> keys;
  for (const auto& row : report["rows"]) keys.push_back(row["key"].dump());
  // One line each, the largest first; equal counts by key, values bytewise
  // ("(" sorts before letters).
  EXPECT_EQ(keys, (std::vector<std::string>{R"j({"scope":"(gone)","tag":"(gone)"})j",
                                            R"j({"scope":"a:b","tag":"ISSUE"})j",
                                            R"j({"scope":"capture:ide","tag":"DONE"})j",
                                            R"j({"scope":"web","tag":"(untagged)"})j"}));
}

TEST_F(LedgerReports, UseShareRefusesBadBoundsAndPiecesBeforeOpening) {
  std::filesystem::remove(dir_.path() / "memory.db");
  const RunResult since = orv({"mem", "use-share", "--since", "-3d"});
  EXPECT_EQ(since.code, 1);
  EXPECT_EQ(since.out, "");
  EXPECT_NE(since.err.find(
                "window bound \"-3d\": use 7d, 48h, or a UTC time YYYY-MM-DD[ HH:MM:SS]"),
            std::string::npos)
      << since.err;
  const RunResult huge = orv({"mem", "use-share", "--since", "9999999999999d"});
  EXPECT_EQ(huge.code, 1);
  EXPECT_NE(huge.err.find("window bound \"9999999999999d\""), std::string::npos) << huge.err;
  const RunResult by = orv({"mem", "use-share", "--by", "lane,"});
  EXPECT_EQ(by.code, 1);
  EXPECT_NE(by.err.find("--by takes lane, tag and/or scope (got \"\")"), std::string::npos)
      << by.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "memory.db"));
}

TEST_F(LedgerReports, RecallBenchIsAPlaceholderThatSucceeds) {
  RunResult run = orv({"mem", "recall-bench"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "mem recall-bench: not implemented (Stage 2 recall harness deferred). See "
            "PLANS/0.5.73/PLAN-MEMORY-RETRIEVAL-PERF.md.\n");
  run = orv({"mem", "recall-bench", "--json"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"deferred\":true,\"message\":\"recall-bench not implemented — Stage 2 deferred per "
            "PLAN-MEMORY-RETRIEVAL-PERF.md\",\"ok\":false}\n");
}

TEST_F(LedgerReports, TheDaemonAnswersTheQueuesFromTheLedger) {
  chunk("disputed-one", "the office moved");
  use("disputed-one", "t1", "2026-02-01 09:00:00", "hook", "memory", 0, 1);
  use("disputed-one", "t2", "2026-02-02 09:00:00", "gateway", "memory", 0, 1);
  db_.reset();
  DaemonProcess daemon(dir_.path(), {"daemon", "start"}, {{"ORT_DYLIB_PATH", std::nullopt}});
  const auto socket = dir_.path() / ".orv/daemon.sock";
  ASSERT_TRUE(daemon.wait_answering(socket)) << daemon.stderr_text();
  const auto reply = exchange_raw(socket, "{\"cmd\":\"memory_queues\"}\n", 15s);
  ASSERT_TRUE(reply) << daemon.stderr_text();
  EXPECT_EQ(*reply,
            "{\"data\":{\"disputed\":[{\"chunk_id\":\"disputed-one\",\"cited\":0,\"corrected\":2,"
            "\"injected\":2,\"last_at\":\"2026-02-02 09:00:00\",\"text\":\"the office moved\"}],"
            "\"load_bearing\":[]},\"ok\":true}\n");
}

}  // namespace
}  // namespace orv::testing
