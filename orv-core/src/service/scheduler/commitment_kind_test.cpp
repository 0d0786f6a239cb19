// The commitment kind: the reminder's wording on the person's clock, the
// payload's loop id, and whole runs against a real core database, the
// gateway stand-in as the phone relay and a real board.db as the inbox.
#include "scheduler/commitment_kind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scheduler/kinds.h"
#include "sqlite/sqlite.h"
#include "support/chat_gateway_standin.h"
#include "support/kind_run_fixture.h"
#include "support/scoped_env.h"
#include "util/json_instances.h"

namespace orv::scheduler {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::ChatAnswer;

// A missing zone fails the test at the EXPECT; the fallback to the system's zone only gives the
// function something to return.
user_time::UserZone berlin() {
  auto zone = user_time::UserZone::named("Europe/Berlin");
  EXPECT_TRUE(zone);
  return zone.value_or(user_time::UserZone::system_local());
}

// An empty `due_at` becomes a JSON null, the form of a loop without a due time.
json loop(const std::string& due_at, json ref) {
  return {{"id", 12}, {"due_at", due_at.empty() ? json(nullptr) : json(due_at)}, {"ref", std::move(ref)}};
}

TEST(CommitmentReminderText, Table) {
  // The ending of the plain reminders only; the question form has its own, spelled out in its
  // cases.
  const std::string tail = "\n\nReply `done`, `snooze <when>` or `drop`.";
  // The spaces around the name must not appear in the text, which says "(for Dana)".
  const json slides = {{"what", "send the slides"}, {"party", "  Dana "}, {"direction", "i_owe"}};
  struct Case {
    json loop;
    std::string want;
  };
  // Due times are UTC, and Berlin is one hour ahead on these dates: 13:30 becomes 14:30. 08:00:00
  // becomes exactly 09:00:00 and shows the weekday alone, while one second later brings the time
  // back. The other rows cover unreadable dates, an absent or blank party, a ref that is no
  // object, and the question form in both directions.
  const std::vector<Case> cases = {
      {loop("2025-03-03 13:30:00", slides),
       "\u23F0 You said you would send the slides (for Dana) \u2014 due Monday 14:30" + tail},
      {loop("2025-03-03 08:00:00", slides),
       "\u23F0 You said you would send the slides (for Dana) \u2014 due Monday" + tail},
      {loop("2025-03-03 08:00:01", slides),
       "\u23F0 You said you would send the slides (for Dana) \u2014 due Monday 09:00" + tail},
      {loop("", {{"what", "pay rent"}}), "\u23F0 You said you would pay rent \u2014 due no date" + tail},
      {loop("03/03/2025", {{"what", "pay rent"}, {"party", ""}}),
       "\u23F0 You said you would pay rent \u2014 due no date" + tail},
      {loop("2025-03-04 17:15:00", {{"what", "the invoice"}, {"party", "Bo"}, {"direction", "owed_to_me"}}),
       "\u23F0 Bo owes you: the invoice \u2014 due Tuesday 18:15" + tail},
      {loop("2025-03-04 17:15:00", {{"what", "the invoice"}, {"direction", "owed_to_me"}}),
       "\u23F0 You are owed: the invoice \u2014 due Tuesday 18:15" + tail},
      {{{"due_at", nullptr}, {"ref", "not an object"}},
       "\u23F0 You said you would something you noted \u2014 due no date" + tail},
      {loop("2025-03-03 08:00:00", {{"what", "the deck"}, {"party", " "}, {"direction", "owed_to_me"},
                                    {"close_reported", {{"evidence", "sent it over"}}}}),
       "\U0001F914 Did that come through on the deck?\n(You mentioned: \"sent it over\")\n"
       "It was due Monday.\n\nReply `done` if so, or `snooze <when>`."},
      {loop("", {{"what", "the deck"}, {"party", "Dana"}, {"direction", "owed_to_me"},
                 {"close_reported", {{"evidence", "ok"}}}}),
       "\U0001F914 Did Dana come through on the deck?\n(You mentioned: \"ok\")\n"
       "It was due no date.\n\nReply `done` if so, or `snooze <when>`."},
      {loop("", {{"what", "the deck"}, {"party", "Dana"}, {"close_reported", {{"evidence", "ok"}}}}),
       "\U0001F914 Did you finish the deck?\n(You mentioned: \"ok\")\n"
       "It was due no date.\n\nReply `done` if so, or `snooze <when>`."},
  };
  for (const auto& c : cases) EXPECT_EQ(commitment_reminder_text(c.loop, berlin()), c.want) << c.loop;
}

// The letter takes two bytes in UTF-8, so a cut at 120 bytes would keep only 60 of them.
TEST(CommitmentReminderText, EvidenceIsCutAt120Characters) {
  std::string evidence;
  for (int i = 0; i < 130; ++i) evidence += "\u00e9";
  std::string kept;
  for (int i = 0; i < 120; ++i) kept += "\u00e9";
  const std::string text = commitment_reminder_text(
      loop("", {{"what", "x"}, {"close_reported", {{"evidence", evidence}}}}), berlin());
  // The closing quote straight after the kept text shows that nothing, not even "...", marks the
  // cut.
  EXPECT_NE(text.find("(You mentioned: \"" + kept + "\")\n"), std::string::npos) << text;
}

TEST(PayloadLoopId, OnlyIntegersThatFit) {
  struct Case {
    const char* payload;
    std::optional<std::int64_t> want;
  };
  // The two large values sit on either side of the signed 64-bit maximum: the first still fits and
  // the next one does not. 12.0 is refused although it equals 12, because JSON parsing makes it a
  // floating-point number.
  const std::vector<Case> cases = {
      {R"({"loop_id":12})", 12},
      {R"({"loop_id":-3,"other":1})", -3},
      {R"({"loop_id":9223372036854775807})", INT64_MAX},
      {R"({"loop_id":9223372036854775808})", std::nullopt},
      {R"({"loop_id":"12"})", std::nullopt},
      {R"({"loop_id":12.0})", std::nullopt},
      {R"({"loop_id":null})", std::nullopt},
      {R"({"id":12})", std::nullopt},
      {R"([12])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(payload_loop_id(json::parse(c.payload)), c.want) << c.payload;
}

class CommitmentRun : public testing::KindRunTest {
 protected:
  void SetUp() override {
    // An ASSERT failing in the base SetUp returns from that function only; this wrapper also stops
    // here, before the tests use a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(KindRunTest::SetUp());
    const std::string root = dir_.path().string();
    env_.set("ORV_MEMORY_ROOT", root.c_str());
    dir_.write("memory.toml", "");
    // Only the path is set here. The file does not exist until make_board() runs, which lets a
    // test have a failing inbox.
    env_.set("ORV_BOARD_DB", board().string().c_str());
    env_.set("ORV_GATEWAY_URL", gateway_.base_url().c_str());
    env_.set("ORV_GATEWAY_SCHEDULER_SECRET", nullptr);
    // A fixed zone keeps the expected weekdays and times independent of the machine's own setting.
    env_.set("ORV_TZ", "Europe/Berlin");
  }
  fs::path board() const { return dir_.path() / "board.db"; }
  // The delivery code does not create this file or table, so tests that expect an inbox row must
  // call this first.
  void make_board() {
    auto c = sqlite::Connection::open(board().string(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch(
        "CREATE TABLE gateway_in_app_inbox (id INTEGER PRIMARY KEY AUTOINCREMENT, principal_id "
        "TEXT NOT NULL, kind TEXT NOT NULL, task_id TEXT, payload_json TEXT NOT NULL, read_at "
        "DATETIME, created_at DATETIME DEFAULT CURRENT_TIMESTAMP)"));
  }
  // Gives one text per row: principal, kind and payload. A board that cannot be opened also gives
  // an empty list, so an empty result alone does not prove that the table exists.
  std::vector<std::string> inbox() {
    auto b = db::Database::open_existing(board().string());
    if (!b) return {};
    return testing::texts(**b, "SELECT principal_id || ' ' || kind || ' ' || payload_json FROM gateway_in_app_inbox");
  }
  // The values are joined into the SQL text, so `ref` must not contain a single quote. An empty
  // `due_at` is stored as an empty string, not NULL; it does not read as a time, so the reminder
  // says "no date".
  std::int64_t add_loop(const std::string& ref, const std::string& due_at, bool closed = false) {
    testing::exec(*db_, "INSERT INTO open_loops (kind, ref, host_opened, opened_at, due_at, closed_at) VALUES "
                        "('commitment', '" + ref + "', 'h', '2025-03-01 10:00:00', '" + due_at + "', " +
                        (closed ? "'2025-03-02 10:00:00'" : "NULL") + ")");
    // The row just inserted has the highest id in this test's own database.
    return std::stoll(testing::one(*db_, "SELECT MAX(id) FROM open_loops"));
  }
  // Runs the reminder task with `payload`.
  void remind(const std::string& payload) {
    // The counter gives each task a new name, the first being "commitment:1".
    run_commitment_task(task("commitment:" + std::to_string(++tasks_), "commitment", payload, "in 5m"));
  }
  // Records a finished run that was delivered to "relay:phone". The choice of target looks at such
  // history, so the next reminder goes to the relay rather than to the inbox.
  void relay_used() {
    const auto ctx = task("notify", "notify", "x");
    auto run = db_->start_task_run(ctx.row.id, "notify", std::nullopt);
    ASSERT_TRUE(run);
    ASSERT_TRUE(db_->finish_task_run(*run, "did_the_job", std::nullopt, std::nullopt,
                                     std::string_view("relay:phone"), true, std::nullopt));
  }

  testing::EnvGuard env_;
  testing::ChatGatewayStandin gateway_;
  int tasks_ = 0;
};

TEST_F(CommitmentRun, PayloadsWithoutALoop) {
  // The id is a string, so it does not count as an id even though its digits are valid. The run
  // stops before any delivery, which leaves delivered_to NULL.
  remind(R"({"loop_id":"12"})");
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), R"(commitment payload carries no loop_id: {"loop_id":"12"})");
  EXPECT_EQ(run("meta"), R"({"commitment":true,"error":"bad_payload"})");
  EXPECT_EQ(run("delivered_to"), "NULL");
  // A run that failed logs its status and then the reason, and the reason quotes the payload as it
  // was given.
  EXPECT_EQ(log_line(), "[scheduler] Ran task \"commitment:1\" (task_id:" + run("task_id") +
                            R"(): commitment could_not: commitment payload carries no loop_id: {"loop_id":"12"})");

  // This id is well formed but has no row, so the meta now names the loop and the error is "gone"
  // instead of "bad_payload".
  remind(R"({"loop_id":9999})");
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "loop 9999 no longer exists");
  EXPECT_EQ(run("meta"), R"({"commitment":true,"loop_id":9999,"error":"gone"})");
}

TEST_F(CommitmentRun, AClosedLoopSendsNothing) {
  // The last argument sets closed_at to a time before the loop was due.
  const auto id = add_loop(R"({"what":"x"})", "2025-03-03 13:30:00", true);
  remind("{\"loop_id\":" + std::to_string(id) + "}");
  // Having nothing left to remind about is a success, with the explanation kept in the reason.
  EXPECT_EQ(run("status"), "did_the_job");
  EXPECT_EQ(run("reason"), "loop " + std::to_string(id) +
                               " was closed before the reminder was due \u2014 nothing sent");
  EXPECT_EQ(run("delivered_to"), "NULL");
  EXPECT_EQ(run("meta"), "{\"commitment\":true,\"loop_id\":" + std::to_string(id) + ",\"skipped\":\"closed\"}");
  EXPECT_TRUE(gateway_.requests("/chat/notify").empty());
}

// No earlier delivery exists, so the inbox is the first choice and not a fallback: the run is
// did_the_job with floor true, not degraded. With no known principal, the item belongs to "owner".
TEST_F(CommitmentRun, WithNoHistoryTheInboxIsTheTarget) {
  make_board();
  const auto id = add_loop(R"({"what":"send the slides","party":"Dana"})", "2025-03-03 13:30:00");
  remind("{\"loop_id\":" + std::to_string(id) + "}");
  const std::string text =
      "\u23F0 You said you would send the slides (for Dana) \u2014 due Monday 14:30\n\nReply "
      "`done`, `snooze <when>` or `drop`.";
  EXPECT_EQ(run("status"), "did_the_job");
  EXPECT_EQ(run("delivered_to"), "inapp:owner");
  EXPECT_EQ(run("delivery_ok"), "1");
  // "chars" equals the byte length of the text, which is larger than its number of visible
  // characters.
  EXPECT_EQ(run("meta"), "{\"commitment\":true,\"loop_id\":" + std::to_string(id) +
                             ",\"floor\":true,\"chars\":" + std::to_string(text.size()) + "}");
  EXPECT_EQ(log_line().substr(log_line().find("): ") + 3), "commitment reminder delivered to inapp:owner");
  // Comparing the whole list also shows that the reminder was written only once.
  EXPECT_EQ(inbox(), std::vector<std::string>{"owner commitment " + json({{"message", text}}).dump()});
}

TEST_F(CommitmentRun, ARelayThatReachedNoPhoneFallsBackToTheInbox) {
  make_board();
  relay_used();
  // The gateway answers without an HTTP error but reports that no phone was reached, and that must
  // count as a failed delivery.
  gateway_.script("/chat/notify", {ChatAnswer::json(R"({"delivered":false})")});
  const auto id = add_loop(R"({"what":"x"})", "");
  remind("{\"loop_id\":" + std::to_string(id) + "}");
  EXPECT_EQ(run("status"), "degraded");
  EXPECT_EQ(run("reason"),
            "relay:phone failed (phone not reached (not delivered)) \u2014 written to the console "
            "inbox instead");
  // The record names the inbox that took the message, while the relay that failed appears only in
  // the reason.
  EXPECT_EQ(run("delivered_to"), "inapp:owner");
  EXPECT_EQ(run("delivery_ok"), "1");
  EXPECT_EQ(run("meta"), "{\"commitment\":true,\"loop_id\":" + std::to_string(id) + ",\"fell_back\":true}");
  ASSERT_EQ(inbox().size(), 1u);
  EXPECT_TRUE(inbox()[0].starts_with("owner commitment {\"message\":\"\u23F0 You said you would x")) << inbox()[0];
  // A single request shows that the relay is not tried again before the fallback.
  EXPECT_EQ(gateway_.requests("/chat/notify").size(), 1u);
}

// make_board() is left out on purpose, so the inbox cannot be opened once the gateway has answered
// 503. The reason must carry both errors, since neither explains the outcome alone.
TEST_F(CommitmentRun, WhenBothFailNothingReachedThePerson) {
  relay_used();
  gateway_.script("/chat/notify", {ChatAnswer::json("{}", 503)});
  const auto id = add_loop(R"({"what":"x"})", "");
  remind("{\"loop_id\":" + std::to_string(id) + "}");
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"),
            "relay:phone failed (gateway /chat/notify answered 503 Service Unavailable); inbox "
            "fallback also failed (open board.db for inbox insert: unable to open database file)");
  EXPECT_EQ(run("delivered_to"), "NULL");
  // The value is 0 and not NULL, because a delivery was tried and failed.
  EXPECT_EQ(run("delivery_ok"), "0");
  EXPECT_EQ(run("meta"), "{\"commitment\":true,\"loop_id\":" + std::to_string(id) + ",\"fell_back\":false}");
  // The failed insert must not leave a new, empty board.db behind.
  EXPECT_FALSE(fs::exists(board()));
}

}  // namespace
}  // namespace orv::scheduler
