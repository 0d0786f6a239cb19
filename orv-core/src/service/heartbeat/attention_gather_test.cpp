// Gathering the attention report's inputs from feed answers, memory.db and
// the core database.
#include "heartbeat/attention_gather.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "user_time/time_text.h"
#include "util/json_instances.h"

namespace orv::heartbeat::attention {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::chrono::system_clock::time_point at(std::string_view text) {
  auto t = user_time::read_pattern(text, "%Y-%m-%d %H:%M:%S");
  EXPECT_TRUE(t) << text;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(user_time::as_utc(*t));
}

TEST(CountCaptures, WindowSourceAndTitleRules) {
  const auto now = at("2026-03-10 12:00:00");
  const json answer = json::parse(R"({"items": [
    {"source": "old", "at": "2026-03-02 12:00:00", "title": "eight days back"},
    {"source": "edge", "at": "2026-03-03 12:00:00"},
    {"source": "edge", "at": "2026-03-03 11:59:59"},
    {"source": "a", "at": "yesterday", "title": "first"},
    {"source": "a", "title": "second"},
    {"source": "a", "at": 5},
    {"source": "b", "at": "2026-02-01T12:00:00", "title": "T form is no match"},
    {"source": "b", "at": "2026-02-01 12:00:00.5"},
    {"source": "b", "title": ""},
    {"source": "", "at": "2026-03-09 00:00:00"},
    {"at": "2026-03-09 00:00:00"},
    {"source": 7},
    "not an object",
    {"source": "c", "title": "kept"},
    {"source": "c", "title": 3},
    {"source": "d"}, {"source": "d"}, {"source": "d"}, {"source": "d"}
  ]})");
  EXPECT_EQ(
      count_captures(answer, now),
      (std::vector<CaptureSource>{
          {"d", "", 4}, {"a", "second", 3}, {"b", "", 3}, {"c", "kept", 2}, {"edge", "", 1}}));
}

TEST(CountCaptures, NoItemsArrayGivesNothing) {
  const auto now = std::chrono::system_clock::now();
  for (const char* text : {R"({})", R"({"items": {}})", R"({"items": "x"})", R"([1])"}) {
    EXPECT_TRUE(count_captures(json::parse(text), now).empty()) << text;
  }
}

TEST(ReadRecallOutput, FindsTheAnswerAfterLogLinesAndUnwrapsIt) {
  const std::string envelope = R"({"content": [{"type": "text", "text": "{\"items\": [1]}"}]})";
  const json items = json::parse(R"({"items": [1]})");
  const std::pair<std::string, std::optional<json>> cases[] = {
      {"\u26a1 Calling tool feed_captures on orv-recall...\n\U0001f4e4 Result:\n" + envelope + "\n",
       items},
      {R"({"items": [1]})", items},
      {R"({"content": [{"type": "text", "text": "loading\n{\"items\": [1]}"}]})", items},
      {envelope + "\ntrailing words", std::nullopt},
      {R"({"content": [{"type": "text", "text": "{\"rows\": []}"}]})", std::nullopt},
      {R"({"rows": []})", std::nullopt},
      {"no brace at all", std::nullopt},
      {"{ broken", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [out, want] : cases) EXPECT_EQ(read_recall_output(out), want) << out;
}

TEST(StaleStatusDays, SignedDecimalElseFourteen) {
  testing::EnvGuard env;
  const std::pair<const char*, std::int64_t> cases[] = {
      {nullptr, 14}, {"x", 14}, {"", 14}, {"+3", 3}, {"-2", -2}, {" 5", 14}, {"30", 30}};
  for (const auto& [value, days] : cases) {
    env.set("ORV_MEMORY_STALE_STATUS_DAYS", value);
    EXPECT_EQ(stale_status_days(), days) << (value ? value : "unset");
  }
}

class StalePlanned : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    memory_ = *opened;
  }
  void chunk(const std::string& id, const std::string& age, const std::string& extra_cols = "",
             const std::string& extra_vals = "", const std::string& tag = "'PLANNED'") {
    testing::exec(*memory_,
                  "INSERT INTO memory_chunks (id, path, text, hash, model, chunk_tag, created_at" +
                      extra_cols + ") VALUES ('" + id + "', 'm.md', 'plan " + id + "', 'h', 'm', " +
                      tag + ", datetime('now', '" + age + "')" + extra_vals + ")");
  }
  std::vector<std::string> texts(const std::vector<PlannedMemory>& planned) {
    std::vector<std::string> out;
    for (const auto& p : planned) out.push_back(p.text + "@" + std::to_string(p.age_days));
    return out;
  }
  testing::TempDir dir_;
  db::DatabasePtr memory_;
};

TEST_F(StalePlanned, WindowFiltersAndNewestThree) {
  chunk("in14", "-14 days");
  chunk("out21", "-21 days");
  chunk("in20", "-20 days");
  chunk("out13", "-13 days");
  chunk("archived", "-15 days", ", archived", ", 1");
  chunk("invalid", "-15 days", ", invalid_at", ", '2026-01-01'");
  chunk("superseded", "-15 days", ", superseded_at", ", '2026-01-01'");
  chunk("note", "-15 days", "", "", "'NOTE'");
  chunk("in16", "-16 days");
  chunk("in18", "-18 days");
  auto planned = stale_planned_memories(*memory_, 14, 21);
  ASSERT_TRUE(planned) << planned.error().chain();
  EXPECT_EQ(texts(*planned),
            (std::vector<std::string>{"plan in14@14", "plan in16@16", "plan in18@18"}));
}

TEST_F(StalePlanned, UnreadableRowIsSkippedAndAnErrorIsTheResult) {
  chunk("good", "-15 days");
  testing::exec(
      *memory_,
      "INSERT INTO memory_chunks (id, path, text, hash, model, chunk_tag, created_at) "
      "VALUES ('blob', 'm.md', X'00ff', 'h', 'm', 'PLANNED', datetime('now', '-14.5 days'))");
  auto planned = stale_planned_memories(*memory_, 14, 21);
  ASSERT_TRUE(planned) << planned.error().chain();
  EXPECT_EQ(texts(*planned), (std::vector<std::string>{"plan good@15"}));

  testing::exec(*memory_, "DROP TABLE memory_chunks");
  EXPECT_FALSE(stale_planned_memories(*memory_, 14, 21));
}

class GatherCore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    core_ = *opened;
  }
  void run(const std::string& name, const std::string& started_at, int matched, int success) {
    testing::exec(*core_, "INSERT OR IGNORE INTO automations (name, trigger_json) VALUES ('" +
                              name + "', '{}')");
    testing::exec(
        *core_,
        "INSERT INTO automation_runs (automation_id, started_at, events_matched, success) "
        "SELECT id, " +
            started_at + ", " + std::to_string(matched) + ", " + std::to_string(success) +
            " FROM automations WHERE name = '" + name + "'");
  }
  void finding(const std::string& id, const std::string& loop, const std::string& severity,
               const std::string& last_seen_age, const std::string& detail = "NULL") {
    testing::exec(*core_,
                  "INSERT INTO loop_findings (id, loop_name, severity, subject, title, detail, "
                  "evidence_json, first_seen, last_seen) VALUES ('" +
                      id + "', '" + loop + "', '" + severity + "', 's', 'title " + id + "', " +
                      detail + ", '{\"n\":1}', datetime('now'), datetime('now', '" + last_seen_age +
                      "'))");
  }
  testing::TempDir dir_;
  db::DatabasePtr core_;
};

TEST_F(GatherCore, RecentRunsOfTheLastDayThatFoundSomething) {
  run("none matched", "datetime('now', '-1 hours')", 0, 1);
  run("failed", "datetime('now', '-1 hours')", 3, 0);
  run("too old", "datetime('now', '-25 hours')", 3, 1);
  run("iso", "strftime('%Y-%m-%dT%H:%M:%f', 'now', '-5 hours') || 'Z'", 2, 1);
  run("plain", "datetime('now', '-3 hours')", 1, 1);
  run("fresh", "datetime('now')", 7, 1);
  auto runs = recent_automation_runs(*core_);
  ASSERT_TRUE(runs) << runs.error().chain();
  EXPECT_EQ(*runs,
            (std::vector<AutomationRunSummary>{{"fresh", 7, 0}, {"plain", 1, 3}, {"iso", 2, 5}}));

  for (int i = 0; i < 5; ++i) run("many", "datetime('now')", 1, 1);
  runs = recent_automation_runs(*core_);
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->size(), 4u);
}

TEST_F(GatherCore, FeedsAreAskedWithTheirArgumentsAndEverySourceIsGathered) {
  dir_.write(
      "loops.toml",
      "[loops.staleness]\naudience = \"user\"\n[loops.capture-gap]\naudience = \"operator\"\n");
  // Listing order: severity rank, then newest last_seen.
  finding("u1", "staleness", "info", "-1 minutes");
  finding("u2", "staleness", "warn", "-9 minutes", "'check it'");
  finding("op", "capture-gap", "critical", "-1 minutes");
  finding("undeclared", "automation-breaker", "warn", "-1 minutes");
  finding("u3", "staleness", "notice", "-1 minutes");
  finding("u4", "staleness", "warn", "-2 minutes");
  finding("u5", "staleness", "info", "-5 minutes");
  run("sweep", "datetime('now', '-2 hours')", 4, 1);

  std::vector<std::string> asked;
  RecallFeed feed = [&](std::string_view tool, const json& args) -> std::optional<json> {
    asked.push_back(std::string(tool) + " " + args.dump());
    if (tool == "feed_captures")
      return json::parse(R"({"items": [{"source": "capture:zed", "title": "t"}]})");
    return json::parse(R"({"items": [{"slot": "city", "import_value": "Berlin", "native_value": 5},
                                     {"import_value": "no slot"}, {"slot": ""},
                                     {"slot": "tea", "import_scope": "work"}]})");
  };
  const auto in = gather_attention(*core_, nullptr, feed, 14, dir_.path());
  EXPECT_EQ(asked,
            (std::vector<std::string>{R"(feed_captures {"limit":100,"source_glob":"capture:*"})",
                                      R"(feed_contradictions {"limit":10})"}));
  EXPECT_EQ(in.captures, (std::vector<CaptureSource>{{"capture:zed", "t", 1}}));
  EXPECT_EQ(in.contradictions, (std::vector<ContradictionItem>{{"city", "Berlin", "", "", ""},
                                                               {"tea", "", "", "work", ""}}));
  EXPECT_TRUE(in.planned.empty());
  EXPECT_EQ(in.automation_runs, (std::vector<AutomationRunSummary>{{"sweep", 4, 2}}));
  EXPECT_EQ(in.findings, (std::vector<AttentionFinding>{{"warn", "title u4", std::nullopt},
                                                        {"warn", "title u2", "check it"},
                                                        {"notice", "title u3", std::nullopt},
                                                        {"info", "title u1", std::nullopt}}));
}

TEST_F(GatherCore, FailingSourcesLeaveTheirListsEmpty) {
  finding("u1", "staleness", "warn", "-1 minutes");  // no loops.toml: not shown
  testing::exec(*core_, "DROP TABLE automation_runs");
  auto memory = db::Database::new_memory((dir_.path() / "memory.db").string());
  ASSERT_TRUE(memory);
  testing::exec(**memory, "DROP TABLE memory_chunks");
  RecallFeed silent = [](std::string_view, const json&) -> std::optional<json> {
    return std::nullopt;
  };
  EXPECT_EQ(gather_attention(*core_, memory->get(), silent, 14, dir_.path()), AttentionInputs{});
}

TEST_F(GatherCore, PlannedMemoriesUseTheStaleWindow) {
  auto memory = db::Database::new_memory((dir_.path() / "memory.db").string());
  ASSERT_TRUE(memory);
  for (const auto& [id, age] :
       {std::pair{"p2", "-2 days"}, {"p4", "-4 days"}, {"p11", "-11 days"}}) {
    testing::exec(**memory,
                  std::string("INSERT INTO memory_chunks (id, path, text, hash, model, chunk_tag, "
                              "created_at) VALUES ('") +
                      id + "', 'm.md', '" + id + "', 'h', 'm', 'PLANNED', datetime('now', '" + age +
                      "'))");
  }
  RecallFeed silent = [](std::string_view, const json&) -> std::optional<json> {
    return std::nullopt;
  };
  const auto in = gather_attention(*core_, memory->get(), silent, 3, dir_.path());
  EXPECT_EQ(in.planned, (std::vector<PlannedMemory>{{"p4", 4}}));
}

}  // namespace
}  // namespace orv::heartbeat::attention
