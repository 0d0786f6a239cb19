// Tests of the reminders handed ahead: the switch, the notify-task query,
// the occurrences in the window, their order and caps, and the pass against
// the chat gateway stand-in (body, secret header, answers).
#include "safety_reminders/safety_reminders.h"

#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/chat_gateway_standin.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "user_time/user_time.h"
#include "util/json_instances.h"

namespace orv::safety_reminders {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::ChatAnswer;
using user_time::UtcDateTime;

// The two variables are compared in different ways. The stack name is trimmed but keeps its case,
// so " cloud " turns the switch off even against "1", while "Cloud" is no match and leaves it on.
// The off word is trimmed and lower-cased, and a word outside the list, such as "disabled", leaves
// the reminders on.
TEST(SafetyReminders, OffWordsTrimmedInAnyCaseAndNeverInTheCloud) {
  struct Case {
    const char* stack;
    const char* value;
    bool on;
  };
  const Case cases[] = {
      {nullptr, nullptr, true}, {nullptr, " OFF ", false},   {nullptr, "No", false},
      {nullptr, "0", false},    {nullptr, "FALSE\n", false}, {nullptr, "disabled", true},
      {nullptr, "", true},      {nullptr, "1", true},        {"cloud", nullptr, false},
      {" cloud ", "1", false},  {"Cloud", nullptr, true},
  };
  for (const auto& c : cases) {
    // Both variables are set in each round, the null ones included, so no case inherits a value
    // from the one before.
    orv::testing::EnvGuard env;
    env.set("ORV_STACK", c.stack);
    env.set("ORV_SAFETY_REMINDERS", c.value);
    EXPECT_EQ(enabled(), c.on) << (c.stack ? c.stack : "-") << " / " << (c.value ? c.value : "-");
  }
}

// A text that does not parse is reported as a test failure and yields a default instant. An ASSERT
// would not compile here, since it can only return from a void function.
UtcDateTime at(const char* text) {
  auto t = user_time::parse_db_datetime(text);
  EXPECT_TRUE(t) << text;
  return t ? *t : UtcDateTime{};
}

// The floor comes first because a time point finer than a second would bring its fraction into the
// %S field.
std::string utc_seconds(UtcDateTime t) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(t));
}

// Tests fill this by position, so the order of the fields matters. The defaults describe an
// enabled, repeating notify task without a zone, and a test spells out only what differs.
struct Row {
  std::int64_t id;
  std::string schedule;
  std::string type;
  std::string payload;
  int one_shot = 0;
  // No value is stored as NULL, which keeps the task out of the notify list.
  std::optional<std::string> next_run_at;
  std::optional<std::string> timezone = std::nullopt;
  std::string payload_type = "notify";
  int enabled = 1;
};

// A fixed present makes the window exact: from 09:55:00 on 2 March to 10:00:00 on 4 March, both
// ends included.
class RemindersAhead : public testing::CoreDbTest {
 protected:
  // A fixed present: Monday 2026-03-02 10:00:00 UTC.
  const UtcDateTime now_ = at("2026-03-02T10:00:00Z");

  // The row is inserted directly because add_task works out the next run itself and takes neither
  // an id nor an enabled flag. That way a test can store late, unreadable or missing next runs.
  void add(const Row& r) {
    auto done = db_->with([&](db::Connection& c) {
      return c.execute(
          "INSERT INTO scheduled_tasks (id, name, schedule, schedule_type, payload_type, payload, "
          "one_shot, next_run_at, timezone, enabled) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
          "?10)",
          r.id, "task " + std::to_string(r.id), r.schedule, r.type, r.payload_type, r.payload,
          r.one_shot, r.next_run_at, r.timezone, r.enabled);
    });
    ASSERT_TRUE(done) << done.error().chain();
  }
  // An instant `offset` from now in the stored form.
  std::string from_now(std::chrono::seconds offset) const { return utc_seconds(now_ + offset); }

  // Each call runs a whole pass again. As long as the rows stay unchanged, the entries of keys()
  // and times() line up by index.
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& item : upcoming_reminders(*db_, now_)) out.push_back(item.key);
    return out;
  }
  std::vector<std::string> times() {
    std::vector<std::string> out;
    for (const auto& item : upcoming_reminders(*db_, now_)) out.push_back(item.time);
    return out;
  }
};

// Task 7 goes in before task 3, so the expected order must come from the query. Task 4 is
// disabled, 5 has no next run and 6 is of another payload type. Task 3 stays although "soon" is no
// time, because the list hands next runs over as stored text.
TEST_F(RemindersAhead, NotifyTasksOnlyEnabledWithANextRunInIdOrder) {
  add({7, "every 5m", "every", "b", 0, from_now(60s)});
  add({3, "every 5m", "every", "a", 1, "soon"});
  add({4, "every 5m", "every", "off", 0, from_now(60s), std::nullopt, "notify", 0});
  add({5, "every 5m", "every", "never", 0, std::nullopt});
  add({6, "every 5m", "every", "other kind", 0, from_now(60s), std::nullopt, "commitment"});
  auto listed = list_notify_tasks(*db_);
  ASSERT_TRUE(listed) << listed.error().chain();
  EXPECT_EQ(*listed, (std::vector<NotifyTask>{{3, "every 5m", "every", "a", 1, "soon"},
                                              {7, "every 5m", "every", "b", 0, from_now(60s)}}));
}

TEST_F(RemindersAhead, AnUnreadableRowFailsTheQueryAndThePassListsNothing) {
  add({1, "every 5m", "every", "water the plants", 0, from_now(60s)});
  // One value is text where a number is read. The other is 2^32, which a 32-bit one_shot cannot
  // hold; cut to its low 32 bits it would pass as 0, so this also shows that it is refused and not
  // wrapped.
  for (const char* bad : {"'once'", "4294967296"}) {
    testing::exec(*db_, std::string("UPDATE scheduled_tasks SET one_shot = ") + bad);
    EXPECT_FALSE(list_notify_tasks(*db_)) << bad;
    EXPECT_TRUE(upcoming_reminders(*db_, now_).empty()) << bad;
  }
}

TEST_F(RemindersAhead, OccurrencesPerTaskAreCappedAndOneShotsGiveOne) {
  // The two tasks share schedule and next run and differ in the one-shot flag, so the flag alone
  // explains 12 against 1.
  add({1, "every 5m", "every", "stretch", 0, from_now(60s)});
  add({2, "every 5m", "every", "once only", 1, from_now(60s)});
  const auto items = upcoming_reminders(*db_, now_);
  std::size_t first = 0, second = 0;
  for (const auto& item : items) (item.number == 1 ? first : second) += 1;
  EXPECT_EQ(first, 12u);
  EXPECT_EQ(second, 1u);
  EXPECT_EQ(items.front().time, "2026-03-02T10:01:00Z");
  // The twelfth occurrence is eleven steps of five minutes after 10:01.
  EXPECT_EQ(items.back().time, "2026-03-02T10:56:00Z");
}

TEST_F(RemindersAhead, TheWindowRunsFromFiveMinutesAgoToFortyEightHoursAhead) {
  // Tasks 6 and 4 lie exactly on the two ends of the window and are kept. Tasks 2 and 5 lie a
  // minute before the floor and a second past the ceiling and, being one-shot, give nothing.
  add({1, "every 1h", "every", "four minutes late", 1, from_now(-240s)});
  add({2, "every 1h", "every", "six minutes late", 1, from_now(-360s)});
  add({3, "every 1h", "every", "six late, then hourly", 0, from_now(-360s)});
  add({4, "every 1h", "every", "exactly two days", 1, from_now(172800s)});
  add({5, "every 1h", "every", "a second past two days", 1, from_now(172801s)});
  add({6, "every 1h", "every", "five minutes late", 1, from_now(-300s)});
  // Order follows time and not id: task 6 is due at 09:55, task 1 at 09:56.
  std::vector<std::string> expected = {"6:", "1:"};
  for (int hour = 0; hour < 11; ++hour) expected.push_back("3:");
  expected.push_back("4:");
  std::vector<std::string> got;
  // Two characters are enough to tell the tasks apart, as each id here has one digit.
  for (const auto& key : keys()) got.push_back(key.substr(0, 2));
  EXPECT_EQ(got, expected);
  // Task 3's first occurrence lies before the floor and still uses up one of
  // its twelve steps: 11 hourly ones follow, from 10:54.
  EXPECT_EQ(times()[2], "2026-03-02T10:54:00Z");
}

TEST_F(RemindersAhead, ADailyReminderGivesTheOccurrencesInsideTwoDays) {
  // This next run uses the form with a space and no "Z", and it is read as UTC like the others.
  add({1, "0 9 * * *", "cron", "vitamins", 0, "2026-03-03 09:00:00"});
  // A zone that is no IANA name computes in UTC.
  add({2, "0 9 * * *", "cron", "vitamins on Mars", 0, "2026-03-03T09:00:00Z", "Mars/Olympus"});
  // Berlin is one hour ahead of UTC in early March, so 09:00 there is 08:00 UTC.
  add({3, "0 9 * * *", "cron", "vitamins in Berlin", 0, "2026-03-03T08:00:00Z", "Europe/Berlin"});
  // Two days fit per task, since 09:00 on 5 March lies past the window. The first key is 22 hours
  // after the fixed present: 29540760 + 1320 = 29542080 minutes. Tasks 1 and 2 fall on the same
  // instant, so their keys decide the order.
  EXPECT_EQ(keys(), (std::vector<std::string>{
                        "3:29542080", "1:29542140", "2:29542140",
                        "3:29543520", "1:29543580", "2:29543580"}));
  EXPECT_EQ(times(), (std::vector<std::string>{
                         "2026-03-03T08:00:00Z", "2026-03-03T09:00:00Z", "2026-03-03T09:00:00Z",
                         "2026-03-04T08:00:00Z", "2026-03-04T09:00:00Z", "2026-03-04T09:00:00Z"}));
}

TEST_F(RemindersAhead, TextsAndPayloads) {
  struct Case {
    // Null means that long_text is stored in its place.
    const char* payload;
    std::optional<std::string> text;  // none: left out
  };
  // The text has 501 characters but 502 bytes, as "é" takes two in UTF-8. The expected result
  // keeps 500 characters; a cut at 500 bytes would split the "é".
  const std::string long_text = std::string(499, 'a') + "éz";
  // Only a boolean true marks a check-in; the string "yes" does not. JSON without a string under
  // "text" is used whole as the reminder's text, while a "text" that is blank after trimming drops
  // the reminder and does not fall back to the payload.
  const Case cases[] = {
      {R"({"text":"  call mum \n"})", "call mum"},
      {"  plain words\t", "plain words"},
      {R"({"checkin":true,"text":"how are you"})", std::nullopt},
      {R"({"checkin":"yes","note":1})", R"({"checkin":"yes","note":1})"},
      {R"({"text":42})", R"({"text":42})"},
      {"   \n ", std::nullopt},
      {R"({"text":"   "})", std::nullopt},
      {nullptr, std::string(499, 'a') + "é"},
  };
  std::int64_t id = 0;
  for (const auto& c : cases) {
    ++id;
    // One-shot rows give at most one item each, so the map below holds one text per id.
    add({id, "every 5m", "every", c.payload ? c.payload : long_text, 1, from_now(60s)});
  }
  // This text is usable, so only the next run can be the reason for the row's absence.
  const std::int64_t unreadable = ++id;
  add({unreadable, "every 5m", "every", "unreadable next run", 1, "tomorrow-ish"});
  const auto items = upcoming_reminders(*db_, now_);
  std::map<std::int64_t, std::string> got;
  for (const auto& item : items) got[item.number] = item.text;
  // The count starts again so that each case meets the id it was stored under.
  id = 0;
  for (const auto& c : cases) {
    ++id;
    if (c.text)
      EXPECT_EQ(got[id], *c.text) << id;
    else
      EXPECT_FALSE(got.contains(id)) << id;
  }
  EXPECT_FALSE(got.contains(unreadable));
}

TEST_F(RemindersAhead, KeysAndTimesDropSecondsAndFractionsTheirOwnWay) {
  // Rounding to the nearest second would carry this instant into 10:01.
  add({42, "every 5m", "every", "x", 1, "2026-03-02T10:00:59.750Z"});
  const auto items = upcoming_reminders(*db_, now_);
  ASSERT_EQ(items.size(), 1u);
  // The key counts whole minutes: 20514 days of 1440 minutes plus 600 for 10:00 make 29540760, and
  // the 59 seconds are dropped. The time below keeps those seconds and loses only the .750.
  EXPECT_EQ(items[0].key, "42:29540760");
  EXPECT_EQ(items[0].time, "2026-03-02T10:00:59Z");
}

TEST_F(RemindersAhead, ANextRunThatCannotBeComputedEndsThatTaskOnly) {
  // The stored next run is handed over before the schedule is needed for a following one, so even
  // "banana" gives one item. Its lower id puts it ahead of the good task, which must still reach
  // its twelve.
  add({1, "banana", "every", "bad schedule", 0, from_now(60s)});
  add({2, "every 30m", "every", "good", 0, from_now(60s)});
  std::size_t bad = 0, good = 0;
  for (const auto& item : upcoming_reminders(*db_, now_)) (item.number == 1 ? bad : good) += 1;
  EXPECT_EQ(bad, 1u);
  EXPECT_EQ(good, 12u);
}

TEST_F(RemindersAhead, SixtyOccurrencesGiveTheFiftyEarliestByTimeThenKeyAsText) {
  // Five tasks of twelve occurrences make 60. Each round of five minutes holds four at the same
  // instant and task 40 a minute later, so the first 50 are ten full rounds.
  for (std::int64_t id : {9, 12, 20, 30, 40})
    add({id, "every 5m", "every", "r", 0, from_now(id == 40 ? 120s : 60s)});
  const auto items = upcoming_reminders(*db_, now_);
  ASSERT_EQ(items.size(), 50u);
  // Keys compare as text, so "12:" comes before "9:"; by number, task 9 would lead.
  EXPECT_EQ(items[0].key.substr(0, 3), "12:");
  EXPECT_EQ(items[1].key.substr(0, 3), "20:");
  EXPECT_EQ(items[2].key.substr(0, 3), "30:");
  EXPECT_EQ(items[3].key.substr(0, 2), "9:");
  EXPECT_EQ(items[4].key.substr(0, 3), "40:");
  // 60 occurrences from 10:01 to 10:57, five in each five minutes; the ten
  // latest (10:51 on) stay out.
  EXPECT_EQ(items.back().time, "2026-03-02T10:47:00Z");
  EXPECT_EQ(items.back().key.substr(0, 3), "40:");
  // The times share one zero-padded form, so comparing them as text compares the instants.
  for (std::size_t i = 1; i < items.size(); ++i) EXPECT_LE(items[i - 1].time, items[i].time);
}

// --- The pass against the gateway stand-in ---

class RemindersPass : public RemindersAhead {
 protected:
  void SetUp() override {
    // A fatal failure in the base set-up ends this one too; without the wrapper it would carry on
    // with a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(RemindersAhead::SetUp());
    env_.set("ORV_GATEWAY_URL", standin_.base_url().c_str());
    env_.set("GATEWAY_BASE_URL", nullptr);
    env_.set("ORV_GATEWAY_SCHEDULER_SECRET", "s3cret");
  }
  // A one-shot reminder `offset` from the real present.
  void due_in(std::int64_t id, std::chrono::seconds offset, const std::string& text) {
    // push_reminders_ahead takes no present as an argument, so rows placed around the fixed now_
    // could fall outside its window.
    const auto t = std::chrono::time_point_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now() + offset);
    add({id, "every 5m", "every", text, 1, utc_seconds(t)});
  }
  // This must be the same secret that SetUp puts into the environment; a different one is answered
  // with 401, as the last test shows.
  testing::ChatGatewayStandin standin_{std::string("s3cret")};
  testing::EnvGuard env_;
  const std::string path_ = "/chat/reminders-ahead";
};

TEST_F(RemindersPass, PostsTheItemsInTheirKeyOrderWithTheSecret) {
  // The later reminder is stored first and has the higher id, so the body must be sorted and not
  // follow insertion. Its padding must be gone from the text sent.
  due_in(5, 2h, "  dentist ");
  due_in(4, 1h, "pills");
  auto sent = push_reminders_ahead(*db_, dir_.path());
  ASSERT_TRUE(sent) << sent.error().chain();
  EXPECT_EQ(*sent, 2u);
  const auto requests = standin_.requests(path_);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].secret, "s3cret");
  EXPECT_EQ(requests[0].content_type, "application/json");
  const json body = json::parse(requests[0].body);
  ASSERT_EQ(body.size(), 1u);
  ASSERT_EQ(body["items"].size(), 2u);
  // Ids and due times depend on the real clock, so they are read back from the body and only the
  // task part of each id is checked.
  const std::string id1 = body["items"][0]["id"], due1 = body["items"][0]["due_at"];
  const std::string id2 = body["items"][1]["id"], due2 = body["items"][1]["due_at"];
  EXPECT_TRUE(id1.starts_with("4:")) << id1;
  EXPECT_TRUE(id2.starts_with("5:")) << id2;
  // The raw text is compared as well, because parsing would hide the order of the fields and extra
  // spaces.
  EXPECT_EQ(requests[0].body, R"({"items":[{"id":")" + id1 + R"(","due_at":")" + due1 +
                                  R"(","text":"pills"},{"id":")" + id2 + R"(","due_at":")" +
                                  due2 + R"(","text":"dentist"}]})");
}

TEST_F(RemindersPass, AnEmptyListIsStillSentAndNoSecretMeansNoHeader) {
  // Built without a secret, so a request that lacks the header is accepted.
  testing::ChatGatewayStandin open;
  env_.set("ORV_GATEWAY_URL", open.base_url().c_str());
  for (const char* secret : {static_cast<const char*>(nullptr), ""}) {
    env_.set("ORV_GATEWAY_SCHEDULER_SECRET", secret);
    auto sent = push_reminders_ahead(*db_, dir_.path());
    ASSERT_TRUE(sent) << sent.error().chain();
    EXPECT_EQ(*sent, 0u);
  }
  const auto requests = open.requests(path_);
  // One request per round shows that an empty list does not skip the POST.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.body, R"({"items":[]})");
    EXPECT_EQ(r.secret, std::nullopt);
  }
}

TEST_F(RemindersPass, AnswersOutsideTwoHundredsAndTransportFailuresFailThePass) {
  due_in(1, 1h, "pills");
  // The answers are used up in this order, one per pass. 299 and 300 sit on either side of the
  // upper bound of success.
  standin_.script(path_, {ChatAnswer::json("{}", 503), ChatAnswer::json("{}", 299),
                          ChatAnswer::json("{}", 300)});
  auto first = push_reminders_ahead(*db_, dir_.path());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().chain(),
            "gateway /chat/reminders-ahead answered 503 Service Unavailable");
  EXPECT_TRUE(push_reminders_ahead(*db_, dir_.path()));
  auto third = push_reminders_ahead(*db_, dir_.path());
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().chain(), "gateway /chat/reminders-ahead answered 300 Multiple Choices");

  env_.set("ORV_GATEWAY_SCHEDULER_SECRET", "wrong");
  auto refused = push_reminders_ahead(*db_, dir_.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "gateway /chat/reminders-ahead answered 401 Unauthorized");

  int closed_port = 0;
  {
    testing::ChatGatewayStandin gone;
    closed_port = gone.port();
  }
  env_.set("ORV_GATEWAY_URL", ("http://127.0.0.1:" + std::to_string(closed_port)).c_str());
  auto unreachable = push_reminders_ahead(*db_, dir_.path());
  ASSERT_FALSE(unreachable);
  // Only message() is compared, unlike chain() above, so the wording of a lower-level cause does
  // not matter.
  EXPECT_EQ(unreachable.error().message(), "gateway unreachable");
}

}  // namespace
}  // namespace orv::safety_reminders
