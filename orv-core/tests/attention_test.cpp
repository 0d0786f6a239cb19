// The heartbeat's attention report end to end: the feeds come from a
// stand-in `orv-recall` server reached through the built orv-core's `call`,
// the rest from rows of a temporary project's core file and memory.db.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "heartbeat/attention_gather.h"
#include "heartbeat/attention_render.h"
#include "support/orv_binary.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace heartbeat::attention;

const std::string kRecall = std::string(ORV_INTEROP_DIR) + "/recall_server.mjs";

class AttentionE2E : public testing::ServersDbTest {
 protected:
  void SetUp() override {
    // An assertion that fails in the base set-up returns from that function alone; this wrapper
    // ends this one too, before db_ is used.
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    // HOME and the project path both point into the temporary directory, so a lookup through
    // either stays inside this test's project.
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    env_.set("HOME", dir_.path().c_str());
    env_.set("XDG_CONFIG_HOME", nullptr);
    env_.set("DEBUG", nullptr);
    env_.set("ORV_AUTOMATION_CALL_TIMEOUT_SECS", nullptr);
    env_.set("ORV_MAX_PROCESSES", "100000");
    script_ = dir_.path() / "recall_script.json";
    log_ = dir_.path() / "recall_calls.jsonl";
    // The name matters: the feeds find the server by it, and removing it in the last test silences
    // them. The two paths tell the server where its answers are and where to log.
    add("orv-recall", "node", {kRecall, script_.string(), log_.string()});
    auto memory = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(memory) << memory.error().chain();
    memory_ = *memory;
  }
  void script(const json& answers) { dir_.write(script_.filename(), answers.dump()); }
  // One JSON document per line in the order of arrival; empty when no call has been logged.
  std::vector<json> calls() {
    std::vector<json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  AttentionInputs gather() {
    return gather_attention(*db_, memory_.get(),
                            recall_feed(testing::orv_core_binary(), dir_.path()), 14, dir_.path());
  }
  // Counts bytes as the budget does, with 2 added per section: sections of 10 and 20 bytes come to
  // 34. The std::size_t start value keeps the sum from being computed as int.
  static std::size_t used(const std::vector<std::string>& sections) {
    return std::accumulate(
        sections.begin(), sections.end(), std::size_t{0},
        [](std::size_t sum, const std::string& s) { return sum + s.size() + 2; });
  }
  testing::EnvGuard env_;
  fs::path script_;
  fs::path log_;
  db::DatabasePtr memory_;
};

TEST_F(AttentionE2E, SectionsFromTheRecallServerAndFixtureRows) {
  // Ten characters over what is shown: the expected line keeps 119 of the 130 and adds an
  // ellipsis, 120 in all.
  const std::string long_title(130, 't');
  // The item from the year 2000 falls outside this week, so cursor counts one conversation and not
  // two. Items without a date do count, and the latest title for claude is the second of its two.
  script({{"feed_captures",
           {{"items",
             json::array(
                 {{{"source", "capture:cursor"}, {"title", "older"}, {"at", "2000-01-01 00:00:00"}},
                  {{"source", "capture:claude"}, {"title", "parser"}},
                  {{"source", "capture:cursor"}, {"title", "ignored"}},
                  {{"source", "capture:claude"}, {"title", long_title}}})}}},
          {"feed_contradictions",
           {{"items", json::array({{{"slot", "tea"},
                                    {"import_value", "green"},
                                    {"native_value", "black"},
                                    {"import_scope", "home"},
                                    {"native_scope", "home"}},
                                   {{"slot", "city"},
                                    {"import_value", "Berlin"},
                                    {"native_value", "Paris"},
                                    {"import_scope", "work"},
                                    {"native_scope", "home"}}})}}}});
  dir_.write("loops.toml", "[loops.staleness]\naudience = \"user\"\n");
  testing::exec(
      *db_,
      "INSERT INTO loop_findings (id, loop_name, severity, subject, title, detail, evidence_json, "
      "first_seen, last_seen) VALUES ('f1', 'staleness', 'warn', 'chunk:1', "
      "'Still true? You prefer tea', 'Nothing confirmed it in 200 days', '{\"age_days\":200}', "
      "datetime('now'), datetime('now'))");
  testing::exec(*db_, "INSERT INTO automations (name, trigger_json) VALUES ('inbox sweep', '{}')");
  // One automation exists, so the SELECT inserts one run. Three matched events two hours ago
  // become "3 new items 2h ago" in the report.
  testing::exec(*db_,
                "INSERT INTO automation_runs (automation_id, started_at, events_matched, success) "
                "SELECT id, datetime('now', '-2 hours'), 3, 1 FROM automations");
  testing::exec(
      *memory_,
      "INSERT INTO memory_chunks (id, path, text, hash, model, chunk_tag, created_at) "
      "VALUES ('p', 'm.md', 'Book the dentist', 'h', 'm', 'PLANNED', datetime('now', '-15 days'))");

  const auto in = gather();
  // The log is read after gathering, when both calls have been made: captures first, then
  // contradictions.
  const auto c = calls();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(
      c[0],
      json::parse(
          R"({"tool": "feed_captures", "arguments": {"limit": 100, "source_glob": "capture:*"}})"));
  EXPECT_EQ(c[1], json::parse(R"({"tool": "feed_contradictions", "arguments": {"limit": 10}})"));

  // In the first section the loop finding comes first, then the contradictions, then the planned
  // item. The feed gave tea before city, but the report puts city first. In the second, claude
  // with 2 conversations stands above cursor with 1.
  EXPECT_EQ(render_attention(in),
            (std::vector<std::string>{
                "### Needs your attention\n"
                "- Still true? You prefer tea \u2014 Nothing confirmed it in 200 days\n"
                "- Contradiction on **city**: \"Berlin\" (work) vs \"Paris\" (home)\n"
                "- Contradiction on **tea**: \"green\" (home) vs \"black\" (home)\n"
                "- Planned 15 days ago, still open? Book the dentist",
                "### What you're working on\n"
                "- capture:claude \u00b7 2 conversations this week \u00b7 latest: " +
                    std::string(119, 't') +
                    "\u2026\n"
                    "- capture:cursor \u00b7 1 conversation this week \u00b7 latest: ignored",
                "### What orv did for you\n"
                "- inbox sweep found 3 new items 2h ago"}));
}

TEST_F(AttentionE2E, TheReportIsHeldToItsByteBudget) {
  // Six sources with long names (not clipped): the working-on section alone
  // is over 2000 bytes, so the automation section goes and working-on loses
  // lines from its end.
  json items = json::array();
  std::vector<std::string> lines;
  // Source i gets 6 - i captures, 21 in all. The counts differ, so the order from most to fewest
  // is fixed and matches lines.
  for (int i = 0; i < 6; ++i) {
    const std::string name = "capture:" + std::to_string(i) + std::string(400, 'n');
    for (int k = 0; k < 6 - i; ++k) items.push_back({{"source", name}});
    lines.push_back("- " + name + " \u00b7 " + std::to_string(6 - i) + " conversations this week");
  }
  script(
      {{"feed_captures", {{"items", items}}}, {"feed_contradictions", {{"items", json::array()}}}});
  // This run would fill a third section; the report having just two sections shows that it was
  // dropped.
  testing::exec(*db_, "INSERT INTO automations (name, trigger_json) VALUES ('sweep', '{}')");
  testing::exec(*db_,
                "INSERT INTO automation_runs (automation_id, started_at, events_matched, success) "
                "SELECT id, datetime('now'), 1, 1 FROM automations");
  testing::exec(
      *memory_,
      "INSERT INTO memory_chunks (id, path, text, hash, model, chunk_tag, created_at) "
      "VALUES ('p', 'm.md', 'Renew passport', 'h', 'm', 'PLANNED', datetime('now', '-14 days'))");

  const auto s = render_attention(gather());
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], "### Needs your attention\n- Planned 14 days ago, still open? Renew passport");
  std::string kept = "### What you're working on";
  std::size_t n = 0;
  while (n < lines.size() && s[0].size() + 2 + kept.size() + 1 + lines[n].size() + 2 <= 2000) {
    kept += "\n" + lines[n++];
  }
  // Some lines must stay and some must go; otherwise the comparison below would not show any
  // trimming.
  ASSERT_GE(n, 1u);
  EXPECT_LT(n, 6u);
  EXPECT_EQ(s[1], kept);
  EXPECT_LE(used(s), 2000u);
}

// Looks through the command lines of the running processes. Arguments there are separated by NUL
// bytes, so the two paths are searched for one by one. An entry without a readable cmdline yields
// an empty string and does not match. The script path lies in this test's own directory, which
// keeps other tests' servers out.
bool recall_server_running(const fs::path& script) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(kRecall) != std::string::npos &&
        cmdline.find(script.string()) != std::string::npos)
      return true;
  }
  return false;
}

TEST_F(AttentionE2E, ATimedOutFeedGivesNothingAndTheOthersStillRun) {
  // Long enough for the answering feed's server to start on a loaded machine;
  // the hung one still ends at the limit.
  env_.set("ORV_AUTOMATION_CALL_TIMEOUT_SECS", "8");
  script({{"feed_captures", {{"$hang", true}}},
          {"feed_contradictions",
           {{"items", json::array({{{"slot", "city"}, {"import_value", "Rome"}}})}}}});
  const auto started = std::chrono::steady_clock::now();
  const auto in = gather();
  // Two feeds that each ran to the 8-second limit would take 16 seconds, so 30 leaves room for
  // slow starts.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(in.captures.empty());
  // Fields that the answer leaves out become empty strings; the item itself is kept.
  EXPECT_EQ(in.contradictions, (std::vector<ContradictionItem>{{"city", "Rome", "", "", ""}}));
  EXPECT_EQ(calls().size(), 2u);
  // Nothing of the hung call is left running.
  for (int i = 0; i < 50 && recall_server_running(script_); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(recall_server_running(script_));
}

TEST_F(AttentionE2E, FeedsThatFailOrAnswerWithoutItemsGiveNothing) {
  script({{"feed_captures", {{"$fail", "feed broke"}}},
          {"feed_contradictions", {{"rows", json::array()}}}});
  const auto feed = recall_feed(testing::orv_core_binary(), dir_.path());
  EXPECT_EQ(feed("feed_captures", json{{"limit", 100}}), std::nullopt);
  // The answer arrives but holds "rows" and no "items", which counts as no result, just like the
  // failed call above.
  EXPECT_EQ(feed("feed_contradictions", json{{"limit", 10}}), std::nullopt);
  EXPECT_EQ(
      call_recall_feed(testing::orv_core_binary(), dir_.path(), "no_such_tool", json::object()),
      std::nullopt);
  // The same feed object is used again after the removal, so the server has to be looked up at
  // each call and not once when the feed is made.
  ASSERT_TRUE(db_->remove_server("orv-recall"));
  EXPECT_EQ(feed("feed_contradictions", json{{"limit", 10}}), std::nullopt);
}

}  // namespace
}  // namespace orv
