#include "commitments/cycle.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "config/memory_config.h"
#include "db/database.h"
#include "records/turn_event_rows.h"
#include "support/core_db.h"
#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "user_time/time_text.h"

namespace orv::commitments {
namespace {

using nlohmann::json;
using testing::chat_text;
using testing::one;
using testing::texts;
using namespace std::chrono;

// 2026-07-03 10:15 UTC, a Friday (12:15 in Berlin).
user_time::UtcDateTime fixed_now() {
  // The dereference relies on the literal matching its pattern. as_utc only labels the zone-less
  // reading as UTC and shifts nothing, so the hour stays 10.
  return user_time::as_utc(*user_time::read_pattern("2026-07-03 10:15:00", "%Y-%m-%d %H:%M:%S"));
}

std::string stored(user_time::UtcDateTime t) { return user_time::stored_text(t); }

// Both arguments are pasted in as raw JSON, so a caller with several elements joins them with
// commas. The doubled braces are format escapes: answer("") gives {"commitments":[],"closes":[]},
// a valid reply with nothing to record.
std::string answer(std::string_view commitments, std::string_view closes = "") {
  return fmt::format(R"({{"commitments":[{}],"closes":[{}]}})", commitments, closes);
}

// The defaults describe an undated promise confident enough to be stored. Building it as JSON
// rather than by formatting keeps quotes in the arguments escaped.
std::string item(std::string_view what, std::string_view party = "Dana", double confidence = 0.9,
                 std::string_view due_at = "", std::string_view precision = "none") {
  return json{{"what", what},         {"party", party},         {"direction", "i_owe"},
              {"due_text", ""},       {"due_at", due_at},       {"due_precision", precision},
              {"confidence", confidence}}
      .dump();
}

// The lane against a fresh core database, the LLM stand-in as the plain
// completion provider (the structured lane switched off, so each extraction
// is exactly one request) and Berlin as the person's zone.
class LaneTest : public testing::CoreDbTest {
 protected:
  // Stops at once if the base set-up fails, since the steps below use the fixture's directory and
  // the tests its database.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // Cleared so that the shell running the tests can't pick another model or let hook prompts in.
    // DEBUG matters too: with it set, extract() prints an extra line to the stderr that some tests
    // capture.
    for (const char* name : {"ORV_MEMORY_EXTRACTION_MODEL", "OPENAI_MODEL", "ORV_PROJECT_PATH",
                             "ORV_MEMORY_EXTRACTOR_FALLBACK", "ORV_MEMORY_EXTRACT_TIMEOUT_SECS",
                             "ORV_COMMITMENTS_FROM_CODING", "DEBUG"})
      env_.set(name, nullptr);
    env_.set("ORV_STRUCTURED_MODE", "off");
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    env_.set("HOME", dir_.path().c_str());
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "openai");
    env_.set("ORV_OPENAI_BASE_URL", standin_.base_url().c_str());
    env_.set("OPENAI_API_KEY", "sk-test-0123456789abcdef");
  }

  // Writes one event; its id is the next of the log.
  void event(std::string kind, std::optional<std::string> payload, std::string at,
             std::string conversation = "conv-1", std::string source = "gateway") {
    records::TurnEventRow e;
    // The counter is padded to four digits, so event 112 becomes "turn-0112-abcdef". It also feeds
    // the content hash below, which keeps the rows distinct even when their texts are equal.
    e.turn_id = fmt::format("turn-{:04}-abcdef", ++written_);
    e.conversation_id = std::move(conversation);
    e.at = std::move(at);
    e.kind = std::move(kind);
    e.content_hash = "h" + std::to_string(written_);
    e.payload = std::move(payload);
    e.source = std::move(source);
    auto n = db_->write_turn_events(std::span(&e, 1), {});
    ASSERT_TRUE(n) << n.error().chain();
  }
  // Without a time the message is five minutes old, well inside the 24-hour retry window, so a
  // failed extraction would hold the cursor back rather than be given up.
  void message(std::string text, std::string at = "", std::string conversation = "conv-1") {
    event("user/message", std::move(text), at.empty() ? stored(fixed_now() - minutes(5)) : at,
          std::move(conversation));
  }

  // LaneInputs holds the config by reference, so it is bound to a member that outlives the call.
  // Each run sees the same present, however many a test makes.
  Result<CommitmentCycleReport> run(std::int64_t limit = 200) {
    return run_lane(*db_, LaneInputs{.now = fixed_now(),
                                     .zone = *user_time::UserZone::named("Europe/Berlin"),
                                     .limit = limit,
                                     .config = config_,
                                     .speaker = std::string("Alex")});
  }
  // After a failed run it marks the test as failed and hands back a blank report, so the caller's
  // later checks fail normally instead of reading a missing value.
  CommitmentCycleReport run_ok() {
    auto r = run();
    EXPECT_TRUE(r) << r.error().chain();
    return r.value_or(CommitmentCycleReport{});
  }
  // Cursor, turns seen and calls in one text: "58|1|1" is a cursor at id 58 after one turn and one
  // call.
  std::string lane_state() {
    return one(*db_,
               "SELECT last_event_id || '|' || turns_seen || '|' || calls FROM "
               "commitment_lane_state");
  }

  testing::EnvGuard env_;
  testing::LlmStandin standin_;
  config::memory_config::MemoryConfig config_;
  int written_ = 0;
};

TEST_F(LaneTest, FirstRunPrimesAtTheLogEndThenReadsOnlyWhatFollows) {
  // Odd values of i write user messages, which makes 28 of the 57 events. The priming run must
  // skip even these, though their text would otherwise qualify.
  for (int i = 0; i < 57; ++i) event(i % 2 ? "user/message" : "turn/start", "I'll send it", stored(fixed_now()));
  auto first = run_ok();
  EXPECT_EQ(first.primed_to, 57);
  EXPECT_EQ(first.summary(),
            "first run — watching from turn_events id 57 onward (no backfill), tz=user.timezone");
  EXPECT_EQ(first.scanned + first.calls + first.stored, 0u);
  EXPECT_EQ(lane_state(), "57|0|0");
  EXPECT_EQ(one(*db_, "SELECT last_cycle_at FROM commitment_lane_state"), "2026-07-03 10:15:00");
  EXPECT_TRUE(standin_.requests().empty());

  // Nothing new: every count 0 and the state row untouched.
  auto idle = run_ok();
  EXPECT_EQ(idle, CommitmentCycleReport{.tz_source = "user.timezone"});
  EXPECT_EQ(lane_state(), "57|0|0");

  // This becomes event 58. Its empty answer still counts as a turn seen and a call made.
  message("I'll send Dana the deck by Friday");
  standin_.queue(chat_text(answer("")));
  auto next = run_ok();
  EXPECT_EQ(next.scanned, 1u);
  EXPECT_EQ(next.calls, 1u);
  EXPECT_EQ(lane_state(), "58|1|1");
}

// A cursor of 0 is a primed state, not a missing one. Later tests prime on an empty log this way
// so that their first message, id 1, is read by the next run.
TEST_F(LaneTest, FirstRunOverAnEmptyLogPrimesToZero) {
  EXPECT_EQ(run_ok().primed_to, 0);
  EXPECT_EQ(lane_state(), "0|0|0");
}

TEST_F(LaneTest, RecentFailureStopsTheWalkBelowItAndIsRetriedNextPass) {
  // A hundred events that aren't user messages push the next id to 101, so the ids in this test
  // have three digits.
  for (int i = 0; i < 100; ++i) event("turn/start", std::nullopt, stored(fixed_now()));
  ASSERT_EQ(run_ok().primed_to, 100);
  for (int id = 101; id <= 120; ++id)
    message(fmt::format("I'll finish report number {} for Dana", id),
            stored(fixed_now() - (id == 112 ? hours(1) : minutes(1))));
  // Three words of each item carry the id, which keeps the eleven commitments from being taken for
  // duplicates of one another. The twelfth request, for row 112, gets the error queued after the
  // loop.
  for (int id = 101; id <= 111; ++id)
    standin_.queue(chat_text(answer(item(fmt::format("file form{0} ref{0} box{0}", id)))));
  standin_.queue(testing::status_reply(500, R"({"error":{"message":"overloaded"}})"));

  ::testing::internal::CaptureStderr();
  auto r = run_ok();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The log shows just the first eight characters of the turn id: "turn-0112-abcdef" appears as
  // "turn-011".
  EXPECT_NE(log.find("[commitments] turn turn-011: "), std::string::npos) << log;
  EXPECT_NE(log.find(" — will retry on the next pass\n"), std::string::npos) << log;
  EXPECT_EQ(r.scanned, 12u);
  EXPECT_EQ(r.calls, 12u);
  EXPECT_EQ(r.stored, 11u);
  EXPECT_EQ(r.errors, 1u);
  EXPECT_EQ(r.retry_from, 112);
  // The cursor rests on the last row before the failure. The failed row counts as a call but not
  // as a turn seen, hence 11 turns and 12 calls; rows 113 to 120 were not reached.
  EXPECT_EQ(lane_state(), "111|11|12");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM open_loops WHERE kind = 'commitment'"), "11");

  // The next pass starts at row 112.
  standin_.reset();
  for (int id = 112; id <= 120; ++id) standin_.queue(chat_text(answer("")));
  auto again = run_ok();
  EXPECT_EQ(again.scanned, 9u);
  EXPECT_EQ(again.retry_from, std::nullopt);
  // Nine more rows bring the totals to 11 + 9 = 20 turns and 12 + 9 = 21 calls. Row 112 was asked
  // about twice but is counted once as a turn.
  EXPECT_EQ(lane_state(), "120|20|21");
  const auto first_prompt = json::parse(standin_.requests().at(0).body).dump();
  EXPECT_NE(first_prompt.find("report number 112"), std::string::npos);
}

TEST_F(LaneTest, OldFailureIsGivenUpAndTheWalkGoesOn) {
  ASSERT_EQ(run_ok().primed_to, 0);
  // At 72 hours old this message lies outside the retry window, so its failure must not block the
  // one after it.
  message("I'll call the bank about the card", stored(fixed_now() - hours(72)));
  message("I'll send the landlord the deposit form", stored(fixed_now() - minutes(2)));
  standin_.queue(chat_text("no JSON here at all"));
  standin_.queue(chat_text(answer(item("send the landlord the deposit form", "landlord"))));
  ::testing::internal::CaptureStderr();
  auto r = run_ok();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("commitments: no parseable JSON in 19 chars — older than 24 h, giving up on it"),
            std::string::npos)
      << log;
  EXPECT_EQ(r.given_up, 1u);
  EXPECT_EQ(r.stored, 1u);
  EXPECT_EQ(r.retry_from, std::nullopt);
  // Cutting at the last dash checks the closing remark alone, leaving the wording and counts
  // before it free to change.
  EXPECT_EQ(r.summary().substr(r.summary().rfind(" — ")), " — gave up on 1 turn(s) older than 24 h");
  // A message that is given up counts as a turn seen as well as a call, and the cursor passes it.
  EXPECT_EQ(lane_state(), "2|2|2");
}

TEST_F(LaneTest, RecordsConfidentNewCommitmentsAndCloseReports) {
  ASSERT_EQ(run_ok().primed_to, 0);
  // The conversation id carries the channel name, which the stored loop must show as the host that
  // opened it.
  message("I'll send Dana the deck tomorrow and I might look at the slides",
          "", "workbench:channel:telegram:4711");
  // 15:00 at +02:00 is 13:00 UTC, two days after the fixed present, so the commitment is dated and
  // gets a scheduled task.
  const std::string due = "2026-07-05T15:00:00+02:00";
  standin_.queue(chat_text(answer(
      item("Send Dana  the Deck", "Dana", 0.9, due, "datetime") + "," +
      item("send dana the deck", "dana", 0.95) + "," + item("look at the slides", "", 0.49))));
  auto r = run_ok();
  EXPECT_EQ(r.stored, 1u);
  EXPECT_EQ(r.duplicates, 1u);  // the same key after normalising; 0.49 is neither
  EXPECT_EQ(r.armed, 1u);
  EXPECT_EQ(r.undated, 0u);
  const auto id = one(*db_, "SELECT id FROM open_loops");
  EXPECT_EQ(one(*db_, "SELECT host_opened || '|' || source_turn || '|' || due_at || '|' || opened_at "
                      "FROM open_loops"),
            "telegram|turn-0001-abcdef|2026-07-05 13:00:00|2026-07-03 10:15:00");
  // Compared as parsed JSON so that key order doesn't matter. The stored text keeps its double
  // space and capitals, since normalising affects just the duplicate key, and the later
  // duplicate's 0.95 doesn't replace the 0.9.
  EXPECT_EQ(json::parse(one(*db_, "SELECT ref FROM open_loops")),
            json::parse(R"({"confidence":0.9,"direction":"i_owe","due_precision":"datetime",
                            "due_text":"","party":"Dana","tz_source":"user.timezone",
                            "what":"Send Dana  the Deck"})"));
  EXPECT_EQ(texts(*db_, "SELECT name || '|' || payload FROM scheduled_tasks WHERE name LIKE 'commitment:%'"),
            std::vector<std::string>{"commitment:" + id + R"(|{"loop_id":)" + id + "}"});

  // A close statement that names the deck: a report on the loop, which stays open.
  message("I sent the deck to Dana this morning");
  // Both statements count as seen, but only the first names something among the open loops, so one
  // report is recorded.
  standin_.queue(chat_text(answer(
      "", R"({"matches":"the deck","evidence":"sent the deck this morning","confidence":0.8},)"
          R"({"matches":"water the plants","evidence":"x","confidence":0.7})")));
  auto closes = run_ok();
  EXPECT_EQ(closes.closes_seen, 2u);
  EXPECT_EQ(closes.close_reports_recorded, 1u);
  EXPECT_EQ(one(*db_, "SELECT closed_at IS NULL FROM open_loops"), "1");
  EXPECT_EQ(json::parse(one(*db_, "SELECT ref FROM open_loops"))["close_reported"],
            json::parse(R"({"at":"2026-07-03 10:15:00","confidence":0.8,
                            "evidence":"sent the deck this morning","turn":"turn-0002-abcdef"})"));
}

TEST_F(LaneTest, FiltersRejectBeforeAnyCall) {
  struct Case {
    const char* conversation;
    const char* source;
    std::optional<std::string> payload;
    bool passes;
  };
  // The text is 14 + 5990 = 6004 characters long and opens with a promise, so its length is what
  // has to reject it.
  const std::string long_text = "I'll send it. " + std::string(5990, 'x');
  // Neighbouring cases differ in one respect, so a wrong result points at one filter. The padded
  // dinner text has 25 + 176 = 201 characters and fails where the short one passes; a request to
  // the assistant fails alone but passes once a promise of the speaker's own follows it.
  const Case cases[] = {
      {"conv", "gateway", "I'll send Dana the deck", true},
      {"workbench:skill-console:morning-briefing", "gateway", "I'll send Dana the deck", false},
      {"orv-heartbeat-1", "gateway", "I'll send Dana the deck", false},
      {"workbench:integrations", "gateway", "I'll send Dana the deck", false},
      {"brainctx:x", "gateway", "I'll send Dana the deck", false},
      {"replay-7", "gateway", "I'll send Dana the deck", false},
      {"fx-1", "gateway", "I'll send Dana the deck", false},
      {"conv", "hook", "I'll send Dana the deck", false},
      {"conv", "gateway", std::nullopt, false},
      {"conv", "gateway", "   ", false},
      {"conv", "gateway", long_text, false},
      {"conv", "gateway", "### I'll send Dana the deck", false},
      {"conv", "gateway", "<orv_turn> I'll send it", false},
      {"conv", "gateway", "# I'll send Dana the deck", false},
      {"conv", "gateway", "Dinner with Sam tomorrow", true},
      {"conv", "gateway", "Dinner with Sam tomorrow " + std::string(176, 'z'), false},
      {"conv", "gateway", "can you remind me to call the dentist", false},
      {"conv", "gateway", "can you remind me to call the dentist. I told the landlord I'll send it",
       true},
  };
  for (const auto& c : cases) {
    LaneMessage m{.id = 1, .turn_id = "t", .conversation_id = c.conversation, .source = c.source,
                  .at = "", .payload = c.payload};
    EXPECT_EQ(passes_filters(m, false), c.passes) << c.conversation << " " << c.payload.value_or("<null>");
  }
  // The same source and text that the table rejects, now let in by the second argument.
  LaneMessage hook{.id = 1, .turn_id = "t", .conversation_id = "c", .source = "hook", .at = "",
                   .payload = "I'll send Dana the deck"};
  EXPECT_TRUE(passes_filters(hook, true));
}

TEST_F(LaneTest, HookPromptsNeedTheCodingSwitch) {
  ASSERT_EQ(run_ok().primed_to, 0);
  event("user/message", "I'll send Dana the deck", stored(fixed_now()), "conv", "hook");
  // "y" doesn't switch hook prompts on, while " YES " does despite its spaces and capitals. In the
  // first round no request is made, so its queued answer is left for the second; both are the same
  // empty answer.
  for (const char* value : {"y", " YES "}) {
    env_.set("ORV_COMMITMENTS_FROM_CODING", value);
    // The lane itself can't move its cursor back, so the row is rewound directly to have the same
    // message read again.
    testing::exec(*db_, "UPDATE commitment_lane_state SET last_event_id = 0");
    standin_.queue(chat_text(answer("")));
    auto r = run_ok();
    EXPECT_EQ(r.candidates, std::string_view(value) == "y" ? 0u : 1u) << value;
  }
}

// The bound is strict: one second short of 24 hours is inside, exactly 24 hours is outside. A time
// that can't be read counts as outside.
TEST(RetryWindow, TwentyFourHoursAndUnreadableTimes) {
  const auto now = fixed_now();
  EXPECT_TRUE(within_retry_window(stored(now - hours(24) + seconds(1)), now));
  EXPECT_FALSE(within_retry_window(stored(now - hours(24)), now));
  EXPECT_FALSE(within_retry_window("yesterday", now));
}

}  // namespace
}  // namespace orv::commitments
