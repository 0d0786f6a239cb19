// qc_remind over a real core database: the twelve-hour reading on a fixed
// clock, the time forms refused, the task it writes, names of one
// millisecond kept apart, and the answers when the scheduler refuses or the
// run time cannot be shown.
#include "mcp_server/remind_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "mcp_server/context.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "user_time/time_text.h"
#include "user_time/user_time.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

// The shape checks do not stop the test, so a wrong answer is first reported with its full dump.
// The reads by at() that follow throw when a key is absent, which also fails the test.
std::string text_of(const json& result) {
  EXPECT_EQ(result.size(), 1u) << result.dump();
  EXPECT_EQ(result.at("content").size(), 1u) << result.dump();
  EXPECT_EQ(result.at("content")[0].at("type"), "text");
  return result.at("content")[0].at("text").get<std::string>();
}

// The instant at which the person's clock reads `local` ("%Y-%m-%d %H:%M:%S").
user_time::UtcDateTime when_local(const char* local) {
  // The literal must match the pattern and exist on the clock: both results are dereferenced even
  // after a failed expectation.
  auto reading = user_time::read_pattern(local, "%Y-%m-%d %H:%M:%S");
  EXPECT_TRUE(reading) << local;
  auto utc = user_time::local_to_utc(*reading);
  EXPECT_TRUE(utc) << local;
  return *utc;
}

// The tests count on an empty table at the start: the first reminder a test stores is expected to
// be task 1, the next task 2.
class Remind : public testing::CoreDbTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp would merely return from that function. The macro
    // makes this one stop too, before a test runs on a database that is not there.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // With the person's zone at UTC, local readings, stored texts and shown times carry the same
    // figures, so 4:30 PM is stored as 16:30.
    env_.set("ORV_TZ", "UTC");
  }
  // The fixed clock settles bare times such as "4:30". It does not move the scheduler, which
  // reckons "in 20m" from the real clock.
  std::string remind(const json& arguments, const char* local_now) {
    return text_of(remind_at(db_.get(), arguments, when_local(local_now)));
  }
  // The count comes back as text, so tests compare it with "0" and not with a number.
  std::string rows() { return testing::one(*db_, "SELECT COUNT(*) FROM scheduled_tasks"); }
  // The columns go into the SELECT unchanged, so an expression such as schedule || '|' ||
  // schedule_type works and one string can check several columns. A NULL operand would turn the
  // whole expression into NULL.
  std::string row(std::int64_t id, const char* columns) {
    return testing::one(*db_, std::string("SELECT ") + columns +
                                  " FROM scheduled_tasks WHERE id = " + std::to_string(id));
  }
  testing::EnvGuard env_;
};

// For "4:30" the candidates are 04:30 and 16:30 today, then 04:30 tomorrow. At 10:00 the second is
// next, at 17:00 the third. At 16:30:00 sharp the afternoon time counts as passed, one second
// earlier it does not.
TEST_F(Remind, TwelveHourTimesTakeTheNextMorningOrAfternoon) {
  // The clock stands years ahead, so every dated reminder is still to come.
  struct Case {
    const char* at;
    // Sent as "ambiguous_12h" when true and left out otherwise, so the false rows also cover a
    // call without the flag.
    bool ambiguous;
    const char* now;
    // A resolved time is stored with its date and seconds. "04:30", which is not resolved, stays a
    // bare clock time, and "16:30:45" loses its seconds.
    const char* stored;  // schedule and type as the scheduler keeps them
    const char* shown;   // empty: the time follows the real clock
  };
  const Case cases[] = {
      {"4:30", false, "2031-03-07 10:00:00", "2031-03-07 16:30:00|at",
       "Friday, March 7, 2031 at 4:30 PM"},
      {"4:30", false, "2031-03-07 03:00:00", "2031-03-07 04:30:00|at",
       "Friday, March 7, 2031 at 4:30 AM"},
      {"4:30", false, "2031-03-07 17:00:00", "2031-03-08 04:30:00|at",
       "Saturday, March 8, 2031 at 4:30 AM"},
      {"4:30", false, "2031-03-07 16:30:00", "2031-03-08 04:30:00|at",
       "Saturday, March 8, 2031 at 4:30 AM"},
      {" 4:30 ", false, "2031-03-07 16:29:59", "2031-03-07 16:30:00|at",
       "Friday, March 7, 2031 at 4:30 PM"},
      {"12:15", true, "2031-03-07 11:00:00", "2031-03-07 12:15:00|at",
       "Friday, March 7, 2031 at 12:15 PM"},
      {"12:15", true, "2031-03-07 13:00:00", "2031-03-08 00:15:00|at",
       "Saturday, March 8, 2031 at 12:15 AM"},
      // Two-digit hours are read as a 24-hour clock unless the flag says otherwise.
      {"04:30", false, "2031-03-07 10:00:00", "04:30|at", ""},
      {"12:15", false, "2031-03-07 13:00:00", "12:15|at", ""},
      {"16:30:45", false, "2031-03-07 10:00:00", "16:30|at", ""},
      {"2031-03-07T16:30", false, "2031-03-07 10:00:00", "2031-03-07 16:30:00|at",
       "Friday, March 7, 2031 at 4:30 PM"},
      {"2031-03-07 16:30", false, "2031-03-07 10:00:00", "2031-03-07 16:30:00|at",
       "Friday, March 7, 2031 at 4:30 PM"},
      {"In 20M", false, "2031-03-07 10:00:00", "20m|in", ""},
  };
  // Each case is expected to store one row, so the running count is also the id of the row just
  // written. A case that was refused would throw off the ids of those after it.
  std::int64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.at) + " at " + c.now);
    json arguments = {{"text", "stretch"}, {"at", c.at}};
    if (c.ambiguous) arguments["ambiguous_12h"] = true;
    const std::string text = remind(arguments, c.now);
    ++id;
    EXPECT_EQ(row(id, "schedule || '|' || schedule_type"), c.stored);
    // Where no text is given the day depends on when the test runs, so the opening words alone are
    // compared.
    if (*c.shown) {
      EXPECT_EQ(text, "Reminder set for " + std::string(c.shown) + " (task " + std::to_string(id) +
                          "). It will text: \"stretch\". Tell the person this exact day and time.");
    } else {
      EXPECT_TRUE(text.starts_with("Reminder set for ")) << text;
    }
  }
  // A flag that is not a boolean is no flag.
  remind({{"text", "x"}, {"at", "11:30"}, {"ambiguous_12h", "true"}}, "2031-03-07 10:00:00");
  // Had the string "true" counted as the flag, 11:30 would have been resolved to "2031-03-07
  // 11:30:00". The bare "11:30" shows that it did not.
  EXPECT_EQ(row(id + 1, "schedule"), "11:30");
}

// The refused forms fail for different reasons: 24 is past the last hour, "9:5" has a one-digit
// minute, "2025-3-7" a one-digit month, "in" has no amount, and "at 9:00" has "at" where a date is
// expected.
TEST_F(Remind, TimesInNoKnownFormAreRefusedAndWriteNothing) {
  for (const char* at :
       {"24:00", "9:5", "2025-3-7 16:30", "in", "tomorrow", " 24:00 ", "at 9:00"}) {
    // The refusal quotes the text without its outer blanks. Making a std::string of the literal
    // compares characters, where two char pointers would compare addresses.
    const std::string trimmed = at == std::string(" 24:00 ") ? "24:00" : at;
    EXPECT_EQ(remind({{"text", "x"}, {"at", at}}, "2031-03-07 10:00:00"),
              "Couldn't read '" + trimmed +
                  "' as a time. Use 'HH:MM' (e.g. 16:30), 'YYYY-MM-DD HH:MM', or 'in 20m' / "
                  "'in 2h'.")
        << at;
  }
  // A text of blanks counts as missing, and so does a value of another type: the number 5 is not
  // turned into "5", nor is the one string taken out of the array.
  const json missing[] = {
      json::object(),
      {{"text", "x"}},
      {{"at", "in 20m"}},
      {{"text", " \t "}, {"at", "in 20m"}},
      {{"text", "x"}, {"at", "  "}},
      {{"text", 5}, {"at", "in 20m"}},
      {{"text", "x"}, {"at", json::array({"in 20m"})}},
  };
  for (const json& arguments : missing)
    EXPECT_EQ(remind(arguments, "2031-03-07 10:00:00"), "qc_remind needs both 'text' and 'at'.")
        << arguments.dump();
  // Counted once at the end, this covers both loops: neither kind of refusal may leave a row.
  EXPECT_EQ(rows(), "0");
}

// Goes through tool_remind with a context, where the time is the real one. The answer can
// therefore be matched by pattern only, and the name by a range.
TEST_F(Remind, StoresAOneShotNotifyTaskAndNamesTheRealTime) {
  const auto before = std::chrono::system_clock::now();
  ServerContext context;
  context.db = db_;
  // The outer blanks of the text are dropped and its quotes kept: they appear bare in the answer
  // and escaped in the JSON payload.
  auto result = tool_remind({{"text", "  call \"mom\"  "}, {"at", "in 20m"}}, context);
  ASSERT_TRUE(result);
  const std::string text = text_of(*result);
  static const std::regex kAnswer(
      "Reminder set for (Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), [A-Z][a-z]+ "
      "[1-9][0-9]?, 20[0-9]{2} at (1[0-2]|[1-9]):[0-5][0-9] (AM|PM) \\(task 1\\)\\. It will text: "
      "\"call \"mom\"\"\\. Tell the person this exact day and time\\.");
  EXPECT_TRUE(std::regex_match(text, kAnswer)) << text;
  // The word "in" moves to the type column and leaves "20m" as the schedule. Without ifnull the
  // NULL timezone would make the whole joined text NULL.
  EXPECT_EQ(row(1,
                "schedule || '|' || schedule_type || '|' || payload_type || '|' || payload || "
                "'|' || one_shot || '|' || enabled || '|' || ifnull(timezone, 'NULL')"),
            R"(20m|in|notify|{"text":"call \"mom\""}|1|1|NULL)");
  // Named by the millisecond of the call.
  const std::string name = row(1, "name");
  // Fatal, because the next line cuts off exactly these seven characters and reads the rest as a
  // number.
  ASSERT_TRUE(name.starts_with("remind:")) << name;
  const long long ms = std::stoll(name.substr(7));
  // Both bounds are floored like the name. If the call came 0.3 ms after `before` within the same
  // millisecond, an unfloored bound would lie above the name's value.
  const auto at_ms = [](auto t) {
    return std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
  };
  EXPECT_GE(ms, at_ms(before));
  EXPECT_LE(ms, at_ms(std::chrono::system_clock::now()));
  // std::stoll stops at the first character that is no digit, so a name ending in "-2" would pass
  // the range checks. Rebuilding the name from the number rules out such a suffix.
  EXPECT_EQ(name, "remind:" + std::to_string(ms));
}

TEST_F(Remind, RemindersOfOneMillisecondGetNamesOfTheirOwn) {
  // One instant is passed to all three calls, which forces the clash of names that real calls
  // would rarely meet.
  const auto now = when_local("2031-03-07 10:00:00");
  const std::string ms =
      std::to_string(std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count());
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(text_of(remind_at(db_.get(), {{"text", "x"}, {"at", "in 20m"}}, now))
                    .starts_with("Reminder set for "));
    // A paused reminder keeps its name too.
    if (i == 0) testing::exec(*db_, "UPDATE scheduled_tasks SET enabled = 0");
  }
  // The first row was paused before the second was added, yet the second still gets "-2" and does
  // not reuse the bare name.
  EXPECT_EQ(
      testing::texts(*db_, "SELECT name FROM scheduled_tasks ORDER BY id"),
      (std::vector<std::string>{"remind:" + ms, "remind:" + ms + "-2", "remind:" + ms + "-3"}));
}

TEST_F(Remind, TheSchedulersRefusalAndAnUnshownTimeAreAnswers) {
  // The date lies behind the real clock as well as the fixed one. The refusal quotes the
  // normalized schedule, hence the added ":00" seconds.
  const std::string past =
      remind({{"text", "x"}, {"at", "2020-01-01 10:00"}}, "2031-03-07 10:00:00");
  EXPECT_TRUE(past.starts_with("Couldn't set that reminder: absolute `at 2020-01-01 10:00:00`"))
      << past;
  EXPECT_EQ(rows(), "0");

  // A row whose next run is gone by the time it is read back.
  testing::exec(*db_,
                "CREATE TRIGGER drop_next AFTER INSERT ON scheduled_tasks BEGIN "
                "UPDATE scheduled_tasks SET next_run_at = NULL WHERE id = NEW.id; END");
  // With no next run to show, the answer names the schedule as normalized, here 4:30 resolved to
  // 16:30 on the fixed day, and leaves out the request to tell the person the exact time.
  EXPECT_EQ(remind({{"text", " tea "}, {"at", "4:30"}}, "2031-03-07 10:00:00"),
            "Reminder set (task 1, at 2031-03-07 16:30:00). It will text: \"tea\"");
  // The trigger is still in place, so this row loses its next run as well. The schedule is quoted
  // in lower case.
  EXPECT_EQ(remind({{"text", "tea"}, {"at", "IN 2H"}}, "2031-03-07 10:00:00"),
            "Reminder set (task 2, in 2h). It will text: \"tea\"");

  // A null database gives a sentence for the person, not a crash or a failed call.
  EXPECT_EQ(text_of(remind_at(nullptr, {{"text", "x"}, {"at", "in 5m"}},
                              when_local("2031-03-07 10:00:00"))),
            "Couldn't set that reminder: the core database is not open");
}

}  // namespace
}  // namespace orv::mcp_server
