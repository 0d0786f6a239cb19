// The schedule tools over a real core database: what an add stores and
// answers, the one-shot default, the refusals, the listing's columns, and
// pause, resume and cancel with the answers of failed statements.
#include "mcp_server/schedule_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp_server/context.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

// A copy of the tool's header, which is private to its source file. A change there must be made
// here as well, or the listing test fails.
constexpr const char* kHeader =
    "ID     Name                 Schedule           Type     Next (person's time)                 "
    "What";

// Each test drives the tools through context_ and checks the rows directly through db_. The ids
// expected, starting at 1, rely on an empty table.
class ScheduleTools : public testing::CoreDbTest {
 protected:
  void SetUp() override {
    // Stops here when the base SetUp fails fatally, since the lines below need its database.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    env_.set("ORV_TZ", "UTC");
    // Keeps the stderr line of a rejected duplicate out of the tests, except where one sets the
    // variable itself.
    env_.set("DEBUG", nullptr);
    context_.db = db_;
  }
  // The text of a tool's answer; a failure of the tool fails the test.
  std::string run(Result<json> (*tool)(const json&, const ServerContext&), const json& arguments) {
    auto result = tool(arguments, context_);
    if (!result) {
      // A fatal assertion needs a function that returns nothing. This one returns text, so it
      // records the failure and hands back an empty string, which the caller's comparison then
      // rejects too.
      ADD_FAILURE() << result.error().chain();
      return "";
    }
    // An answer is an object with the single key "content", holding one item of type "text".
    EXPECT_EQ(result->size(), 1u) << result->dump();
    EXPECT_EQ(result->at("content").size(), 1u) << result->dump();
    EXPECT_EQ(result->at("content")[0].at("type"), "text");
    return result->at("content")[0].at("text").get<std::string>();
  }
  std::string add(const json& arguments) { return run(&tool_schedule_add, arguments); }
  std::string list() { return run(&tool_schedule_list, json::object()); }
  std::string rows() { return testing::one(*db_, "SELECT COUNT(*) FROM scheduled_tasks"); }
  // The columns are pasted into the SELECT, so a joined expression can check many of them in one
  // comparison.
  std::string row(std::int64_t id, const char* columns) {
    return testing::one(*db_, std::string("SELECT ") + columns +
                                  " FROM scheduled_tasks WHERE id = " + std::to_string(id));
  }
  testing::EnvGuard env_;
  ServerContext context_;
};

TEST_F(ScheduleTools, AddStoresAQueryTaskAndRefusesATakenName) {
  EXPECT_EQ(list(), "No scheduled tasks.");
  EXPECT_EQ(add({{"query", "check mail"}, {"schedule", "every 1h"}}),
            "Scheduled task added (id=1). check mail \u2192 every 1h");
  // The scheduler splits "every 1h" into the type "every" and the schedule "1h". ifnull is needed
  // because a NULL timezone would make the whole joined text NULL.
  EXPECT_EQ(row(1,
                "name || '|' || schedule || '|' || schedule_type || '|' || payload_type || '|' || "
                "payload || '|' || one_shot || '|' || enabled || '|' || ifnull(timezone, 'NULL')"),
            "scheduled|1h|every|query|check mail|0|1|NULL");
  // The next run depends on the real clock, so its form alone is checked: 24 characters, as in
  // "2025-03-07T15:04:05.000Z". The length is tested first, which makes the read of character 10
  // valid.
  const std::string next = row(1, "next_run_at");
  EXPECT_TRUE(next.size() == 24 && next[10] == 'T' && next.ends_with("Z")) << next;

  // A second unnamed add meets the first; the DEBUG line names both.
  env_.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  // The query and schedule differ from the first add, which shows that the name alone decides.
  // Both adds fell back to "scheduled".
  EXPECT_EQ(
      add({{"query", "other"}, {"schedule", "every 2h"}}),
      "Task 'scheduled' already exists. Use a different name or remove the existing one first.");
  // Comparing all of the captured output also proves that nothing else was printed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[mcp] schedule_add rejected duplicate 'scheduled': Query returned no rows\n");
  EXPECT_EQ(rows(), "1");

  // Once the first is paused the name is free; the answer repeats the
  // texts as given, and a cron schedule follows the person's zone.
  EXPECT_EQ(run(&tool_schedule_pause, {{"id", 1}}), "Paused 'scheduled' (task 1, 1h).");
  // The blanks and capitals of both texts must survive, in the answer as in the stored row.
  EXPECT_EQ(add({{"query", " Check MAIL "}, {"schedule", " 0 9 * * * "}}),
            "Scheduled task added (id=2).  Check MAIL  \u2192  0 9 * * * ");
  // The type is recognized as cron in spite of the outer blanks, which stay in the stored
  // schedule.
  EXPECT_EQ(
      row(2,
          "name || '|' || schedule || '|' || schedule_type || '|' || payload || '|' || timezone"),
      "scheduled| 0 9 * * * |cron| Check MAIL |@user");
}

// The default comes from the schedule's first word whatever its case or leading blanks, and a
// boolean overrides it in either direction. The string "false" is not a boolean, so "in 2h" stays
// one-shot.
TEST_F(ScheduleTools, OneShotFollowsAnInScheduleUnlessToldOtherwise) {
  struct Case {
    const char* schedule;
    json one_shot;  // null: not given
    const char* want;
  };
  const Case cases[] = {
      {"in 2h", nullptr, "1"},       {"In 2h", nullptr, "1"},    {"  in 2h ", nullptr, "1"},
      {"IN 2H", nullptr, "1"},       {"every 1h", nullptr, "0"}, {"at 09:00", nullptr, "0"},
      {"in 2h", false, "0"},         {"every 1h", true, "1"},    {"in 2h", "false", "1"},
      {"0 */4 * * *", nullptr, "0"},
  };
  std::int64_t id = 0;
  for (const auto& c : cases) {
    // Names made from the counter, "t0", "t1" and so on, keep the cases from being refused as
    // duplicates of one another.
    json arguments = {{"query", "q"}, {"schedule", c.schedule}, {"name", "t" + std::to_string(id)}};
    if (!c.one_shot.is_null()) arguments["one_shot"] = c.one_shot;
    // Fatal, because the next line takes the counter as the id of the row just added.
    ASSERT_TRUE(add(arguments).starts_with("Scheduled task added")) << arguments.dump();
    // The counter goes up here, after the name was built from it, so task 1 is named "t0".
    EXPECT_EQ(row(++id, "one_shot"), c.want) << arguments.dump();
  }
}

// Two kinds of refusal are kept apart: missing parameters make the call fail, while SQL and bad
// schedules give a normal answer with text.
TEST_F(ScheduleTools, AddRefusalsWriteNothing) {
  // A value of the wrong type counts as missing, so the number 5 and the array give the same
  // message as no value at all.
  const std::pair<json, const char*> errors[] = {
      {json::object(), "Missing required 'query' parameter"},
      {{{"schedule", "every 1h"}}, "Missing required 'query' parameter"},
      {{{"query", 5}, {"schedule", "every 1h"}}, "Missing required 'query' parameter"},
      {{{"query", "q"}}, "Missing required 'schedule' parameter"},
      {{{"query", "q"}, {"schedule", json::array({"every 1h"})}},
       "Missing required 'schedule' parameter"},
  };
  for (const auto& [arguments, error] : errors) {
    auto result = tool_schedule_add(arguments, context_);
    // Fatal, since a successful result has no error to read on the next line.
    ASSERT_FALSE(result) << arguments.dump();
    EXPECT_EQ(result.error().chain(), error);
  }
  // The statements vary in case and leading blanks, neither of which may hide them.
  for (const char* sql : {"SELECT 1", "  delete from scheduled_tasks", "Update x set y = 1"})
    EXPECT_EQ(add({{"query", sql}, {"schedule", "every 1h"}}),
              "Couldn't add that task: SQL statements are not run by the scheduler");
  // The scheduler's own refusals are named, never taken for a duplicate.
  const std::pair<const char*, const char*> untimed[] = {
      {"every 0m", "Couldn't add that task: unparseable 'every' schedule"},
      {"at 2020-01-01 10:00", "Couldn't add that task: absolute `at 2020-01-01 10:00`"},
      {"not a cron", "Couldn't add that task: invalid cron"},
  };
  for (const auto& [schedule, start] : untimed) {
    const std::string text = add({{"query", "q"}, {"schedule", schedule}});
    EXPECT_TRUE(text.starts_with(start)) << text;
  }
  // Covers all the refusals above, the failed calls and the answered ones.
  EXPECT_EQ(rows(), "0");
}

// The rows are inserted by SQL to get states an add would not leave, such as a next run that is no
// time at all.
TEST_F(ScheduleTools, ListingColumnsPadWithoutCutting) {
  // Sits in a JSON payload as its "text", so all 100 characters must appear.
  const std::string long_text(100, 'T');
  // A plain payload over the limit: 80 characters are shown, then an ellipsis.
  const std::string plain(100, 'x');
  // Exactly at the limit, so it must appear whole and without an ellipsis.
  const std::string exact(80, 'y');
  // Valid JSON, but its "text" is a number. The raw payload is therefore shown, and cut because it
  // is longer than 80 characters.
  const std::string odd_json = R"({"text": 5, "note": ")" + std::string(90, 'z') + R"("})";
  // clang-format off
  testing::exec(*db_,
      "INSERT INTO scheduled_tasks (name, schedule, schedule_type, payload, enabled, next_run_at, last_run_at) VALUES "
      "('a-name-longer-than-twenty', '1h', 'every', '{\"text\":\"" + long_text + "\"}', 1, '2025-03-07T15:04:05.000Z', NULL), "
      "('plain', '0 9 * * *', 'cron', '" + plain + "', 0, NULL, '2025-03-07 12:00:00'), "
      "('caf\xC3\xA9', '09:00', 'at', '" + exact + "', 1, 'garbage', NULL), "
      "('j', '5m', 'in', '" + odd_json + "', 1, NULL, NULL)");
  // Columns of 6, 20, 18, 8 and 36 characters and a space after each.
  const std::vector<std::string> lines = {
      kHeader,
      "1      " "a-name-longer-than-twenty " "1h                 " "every    " "Friday, March 7, 2025 at 3:04 PM     " + long_text,
      "2      " "plain                "      "0 9 * * *          " "cron     " "\u2014                                    " + std::string(80, 'x') + "\u2026 (last: Friday, March 7, 2025 at 12:00 PM)",
      "3      " "caf\xC3\xA9                 " "09:00              " "at       " "garbage                              " + exact,
      "4      " "j                    "      "5m                 " "in       " "\u2014                                    " + odd_json.substr(0, 80) + "\u2026",
  };
  // clang-format on
  std::string want;
  for (const auto& line : lines) want += (want.empty() ? "" : "\n") + line;
  // The five columns take 6 + 20 + 18 + 8 + 36 = 88 characters, their spaces 5 and "What" 4.
  EXPECT_EQ(std::string(kHeader).size(), 97u);
  EXPECT_EQ(list(), want);

  // One row the database cannot read as text fails the listing, never the process.
  testing::exec(*db_,
                "INSERT INTO scheduled_tasks (name, schedule, payload) VALUES "
                "(CAST(X'626164FF' AS TEXT), '1h', 'p')");
  // The name inserted above ends in the byte FF, which occurs in no valid UTF-8 text.
  auto failed = tool_schedule_list(json::object(), context_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().chain().starts_with("schedule list: ")) << failed.error().chain();
}

TEST_F(ScheduleTools, PauseResumeAndCancelByIdOrName) {
  ASSERT_TRUE(
      add({{"query", "q"}, {"schedule", "every 1h"}, {"name", "digest"}}).starts_with("Scheduled"));
  ASSERT_TRUE(
      add({{"query", "q"}, {"schedule", "in 4h"}, {"name", "later"}}).starts_with("Scheduled"));

  // The blanks around the name are ignored in the search, and the answer gives the stored name.
  EXPECT_EQ(run(&tool_schedule_pause, {{"name", " digest "}}), "Paused 'digest' (task 1, 1h).");
  EXPECT_EQ(row(1, "enabled"), "0");
  // A second pause changes nothing and says so, where the first one answered "Paused".
  EXPECT_EQ(run(&tool_schedule_pause, {{"id", 1}}), "'digest' (task 1, 1h) is already paused.");
  // Read while the task is paused and compared after the resume, to show that resuming does not
  // work out a new next run.
  const std::string next_before = row(1, "next_run_at");
  // A second "digest" while the first is paused; the name still reaches the lower id.
  ASSERT_TRUE(
      add({{"query", "q"}, {"schedule", "every 2h"}, {"name", "digest"}}).starts_with("Scheduled"));
  // Tasks 1 and 3 now share the name, and the paused one with the lower id is taken. Afterwards
  // both are enabled: a taken name stops an add but not a resume.
  EXPECT_EQ(run(&tool_schedule_resume, {{"name", "digest"}}), "Resumed 'digest' (task 1, 1h).");
  EXPECT_EQ(row(1, "enabled || '|' || next_run_at"), "1|" + next_before);
  // An id given as text with blanks around it is accepted like the number.
  EXPECT_EQ(run(&tool_schedule_resume, {{"id", " 1 "}}),
            "'digest' (task 1, 1h) is already running.");

  // The id wins over a name; a fraction is no id.
  EXPECT_EQ(run(&tool_schedule_cancel, {{"id", "2"}, {"name", "digest"}}),
            "Cancelled 'later' (task 2, was 4h).");
  // The fraction is not cut down to 2. With no name given either, the tool asks which task is
  // meant.
  EXPECT_EQ(run(&tool_schedule_cancel, {{"id", 2.5}}),
            "Say which one: pass 'id' (from qc_schedule_list) or the exact 'name'.");
  // The number is a proper id this time, but the task was cancelled above, so the answer says that
  // it does not exist.
  EXPECT_EQ(run(&tool_schedule_cancel, {{"id", 2}}),
            "No scheduled task with id 2. qc_schedule_list shows what exists.");
  EXPECT_EQ(run(&tool_schedule_pause, {{"name", "later"}}),
            "No scheduled task named 'later'. qc_schedule_list shows the names and ids.");
  // The cancel removed task 2 alone, although it was also given the name "digest", which fits the
  // other two.
  EXPECT_EQ(testing::texts(*db_, "SELECT id FROM scheduled_tasks ORDER BY id"),
            (std::vector<std::string>{"1", "3"}));

  // Statements that fail are answered with the task's name.
  testing::exec(*db_,
                "CREATE TRIGGER no_delete BEFORE DELETE ON scheduled_tasks BEGIN "
                "SELECT RAISE(ABORT, 'held by test'); END; "
                "CREATE TRIGGER no_update BEFORE UPDATE ON scheduled_tasks BEGIN "
                "SELECT RAISE(ABORT, 'held by test'); END");
  const std::string cancel = run(&tool_schedule_cancel, {{"id", 3}});
  EXPECT_TRUE(cancel.starts_with("Couldn't cancel 'digest': ")) << cancel;
  // The trigger's own message must reach the person, so the answer has to carry the whole chain of
  // errors.
  EXPECT_NE(cancel.find("held by test"), std::string::npos) << cancel;
  // Task 3 is enabled, so the pause really gets as far as the UPDATE. A paused task would have
  // been answered before it.
  const std::string pause = run(&tool_schedule_pause, {{"id", 3}});
  EXPECT_TRUE(pause.starts_with("Couldn't change 'digest': ")) << pause;
  EXPECT_NE(pause.find("held by test"), std::string::npos) << pause;
  // Both rows are still there after the failed cancel.
  EXPECT_EQ(rows(), "2");
}

TEST_F(ScheduleTools, WithoutTheCoreDatabaseTheToolsSaySo) {
  // Clears the context alone, and db_ still holds the open database. An add and a cancel then
  // answer with a sentence, while the listing fails as a call.
  context_.db = nullptr;
  EXPECT_EQ(add({{"query", "q"}, {"schedule", "every 1h"}}),
            "Couldn't add that task: the core database is not open");
  auto listed = tool_schedule_list(json::object(), context_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().chain(), "schedule list: the core database is not open");
  EXPECT_EQ(run(&tool_schedule_cancel, {{"id", 1}}),
            "Couldn't look that up: the core database is not open");
}

}  // namespace
}  // namespace orv::mcp_server
