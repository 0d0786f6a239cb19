// Candidate turns, verdict rows and the receipt on a real orv-core.db, with
// turn events written through the turn-event writer.
#include "replay/turns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "records/turn_event_rows.h"
#include "replay/arm_turns.h"
#include "replay/receipt.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::replay {
namespace {

using orv::testing::exec;
using orv::testing::one;

// Runs the candidate selection, the verdict store and the receipt against a database file made
// afresh for each test. Turns go in through add, which writes the events and the blob that the
// selection joins, while verdict rows come from record_replay or from raw SQL when a test needs a
// chosen age or rubric. Insertion order matters throughout, because the expected lists run from
// the last turn added to the first. The shared answer is exactly 200 characters, the shortest
// length that still qualifies.
const std::string kAnswer(200, 'a');

class ReplayTurns : public ::testing::Test {
 protected:
  // The assertion ends the setup before the result is dereferenced, so a failed open shows its own
  // message.
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = *opened;
  }

  // The defaults describe a turn that qualifies, so a test names only the field that should make
  // the difference.
  struct Turn {
    std::string id;
    std::string conversation = "telegram:42";
    std::string lane = "memory";
    std::string blob = "- likes tea";
    std::string request{};  // empty: a request holding the blob
    std::string answer = kAnswer;
    std::string question{};
  };

  // Writes one turn as an optional question, then the injection, the request and the answer, all
  // in a single call together with the memory blob.
  void add(const Turn& t) {
    std::vector<records::TurnEventRow> events;
    auto event = [&](std::string kind, std::optional<std::string> payload) {
      records::TurnEventRow e;
      e.turn_id = t.id;
      e.conversation_id = t.conversation;
      // The size before the push numbers the events from 0: the injection is 0 without a question
      // and 1 with one.
      e.seq = static_cast<std::int64_t>(events.size());
      e.at = "2026-03-01 10:00:00";
      e.kind = std::move(kind);
      e.content_hash = "h";
      e.payload = std::move(payload);
      events.push_back(std::move(e));
    };
    if (!t.question.empty()) event("user/message", t.question);
    // The injection has no payload of its own. Its text is reached through `payload_ref`, which
    // must equal the blob's reference for the join in the selection to find it.
    event("inject", std::nullopt);
    events.back().lane = t.lane;
    events.back().payload_ref = "blob-" + t.id;
    // The default request holds the blob word for word, as ReplayTurn promises for its memory
    // text.
    event("request", t.request.empty() ? "You help.\n\n" + t.blob + "\n\nQ?" : t.request);
    event("assistant/message", t.answer);
    const records::TurnBlobRow blob{"blob-" + t.id, "inject", 1, t.blob, "2026-03-01 10:00:00"};
    auto written = db_->write_turn_events(events, std::span(&blob, 1));
    ASSERT_TRUE(written) << written.error().message();
  }

  // Uses EXPECT and a second check instead of ASSERT, because ASSERT can only be used in a
  // function that returns void.
  std::vector<std::string> ids(std::int64_t n) {
    auto turns = eligible_turns(*db_, n);
    EXPECT_TRUE(turns) << turns.error().message();
    std::vector<std::string> out;
    if (turns)
      for (const auto& t : *turns) out.push_back(t.turn_id);
    return out;
  }

  // Declared before the database handle, so the handle is destroyed first and the directory after
  // it.
  orv::testing::TempDir dir_;
  db::DatabasePtr db_;
};

TEST_F(ReplayTurns, CandidatesArePeoplesTurnsWithMemoryAndALongAnswerNotYetReplayed) {
  add({.id = "old"});
  add({.id = "workbench", .conversation = "workbench:1"});
  add({.id = "heartbeat", .conversation = "orv-heartbeat-7"});
  add({.id = "brainctx", .conversation = "brainctx:x"});
  // One character below the limit; "newest" below has exactly 200 and stays in.
  add({.id = "short", .answer = std::string(199, 'a')});
  // The lane must equal a listed name, so one that merely contains "memory" does not match.
  add({.id = "hook", .lane = "hook_memory"});
  // This turn passes the SQL and is dropped afterwards, when memory_section finds no heading in
  // its blob.
  add({.id = "boot-none", .lane = "bootstrap", .blob = "### TOOLS.md\n- t"});
  add({.id = "boot", .lane = "bootstrap", .blob = "### MEMORY.md\n- f\n### TOOLS.md\n- t"});
  add({.id = "done"});
  add({.id = "newest", .answer = std::string(200, 'e')});
  // Even an "unknown" verdict takes the turn out of the candidates.
  ASSERT_TRUE(record_replay(*db_, "done", "unknown", "x", "ollama", "2026-03-01 11:00:00"));

  EXPECT_EQ(ids(10), (std::vector<std::string>{"newest", "boot", "old"}));
  // With a limit of 3 the result would still be these two, as "boot-none" would use up the third
  // row.
  EXPECT_EQ(ids(2), (std::vector<std::string>{"newest", "boot"}));
  EXPECT_TRUE(ids(0).empty());
  auto turns = eligible_turns(*db_, 10);
  ASSERT_TRUE(turns);
  EXPECT_EQ((*turns)[1].memory, "### MEMORY.md\n- f");
  EXPECT_EQ((*turns)[0].memory, "- likes tea");
  EXPECT_EQ((*turns)[0].answer, std::string(200, 'e'));
  EXPECT_EQ((*turns)[0].request, "You help.\n\n- likes tea\n\nQ?");

  // The arms' selection keeps replayed turns and automated conversations
  // (the filter drops the latter), and reads the question.
  add({.id = "asked", .question = "what tea?"});
  auto arm_turns = arms::eligible_turns(*db_, 20);
  ASSERT_TRUE(arm_turns);
  std::vector<std::string> arm_ids;
  for (const auto& t : *arm_turns) arm_ids.push_back(t.turn_id);
  // The short answer, the other lane and the bootstrap without a memory section are missing from
  // this selection as well.
  EXPECT_EQ(arm_ids, (std::vector<std::string>{"asked", "newest", "done", "boot", "brainctx", "heartbeat",
                                               "workbench", "old"}));
  EXPECT_EQ(arm_turns->front().question, "what tea?");
  EXPECT_EQ((*arm_turns)[1].question, "");
  auto kept = arms::drop_automated_turns(*db_, *arm_turns);
  arm_ids.clear();
  for (const auto& t : kept) arm_ids.push_back(t.turn_id);
  EXPECT_EQ(arm_ids, (std::vector<std::string>{"asked", "newest", "done", "boot", "old"}));
  auto two = arms::eligible_turns(*db_, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  // A turn the log does not know is kept.
  EXPECT_EQ(arms::drop_automated_turns(*db_, {{.turn_id = "ghost"}}).size(), 1u);
}

TEST_F(ReplayTurns, OneVerdictPerTurnAndTodaysCountOfEveryRubric) {
  EXPECT_EQ(replays_today(*db_), 0);
  // A date far ahead keeps this row past the start of the current day whenever the test runs.
  ASSERT_TRUE(record_replay(*db_, "t1", "yes", "the deadline", "ollama", "2099-01-01 00:00:00"));
  // The call succeeds although nothing is written; the next check shows the first verdict
  // unchanged.
  ASSERT_TRUE(record_replay(*db_, "t1", "no", "Same.", "ollama", "2099-01-01 00:00:01"));
  EXPECT_EQ(one(*db_, "SELECT changed || '|' || judge || '|' || rubric || '|' || ablated_lane FROM turn_replays"),
            "yes|the deadline|2|memory");
  exec(*db_, "INSERT INTO turn_replays (turn_id, ablated_lane, changed, at, rubric) VALUES ('r1', 'memory', 'no', "
             "datetime('now'), 1), ('y', 'memory', 'no', datetime('now', '-1 day'), 2)");
  // Counted are "t1" and "r1", the latter in spite of its rubric 1; "y" is a day too old.
  EXPECT_EQ(replays_today(*db_), 2);
  exec(*db_, "DROP TABLE turn_replays");
  // The query fails without its table, and the failure reads as zero.
  EXPECT_EQ(replays_today(*db_), 0);
}

TEST_F(ReplayTurns, ReceiptNeedsThirtyRubricTwoRowsInTheWindow) {
  // The id is put together from verdict, number, age and rubric, so the batches below do not
  // collide. `from` shifts the numbers, which also appear in the judge text.
  auto rows = [&](int n, const char* changed, const char* age, int rubric = 2, int from = 0) {
    for (int i = 0; i < n; ++i)
      exec(*db_, "INSERT INTO turn_replays (turn_id, ablated_lane, changed, judge, at, rubric) VALUES ('" +
                     std::string(changed) + std::to_string(from + i) + "-" + age + std::to_string(rubric) +
                     "', 'memory', '" + changed + "', 'judge " + std::to_string(from + i) + "', datetime('now', '" +
                     age + "'), " + std::to_string(rubric) + ")");
  };
  rows(28, "no", "-1 hours");
  rows(1, "unknown", "-2 hours");
  rows(5, "yes", "-8 days");      // outside the window
  rows(5, "yes", "-1 hours", 1);  // another rubric
  auto r = receipt(*db_, 7);
  ASSERT_TRUE(r) << r.error().message();
  // 28 "no" and 1 "unknown" make 29, one short of the 30 needed; the ten "yes" rows fall out by
  // age or rubric.
  EXPECT_EQ(r->line, "29 replay(s) in 7 days — under 30, so there is no honest number yet");
  EXPECT_EQ(r->verdict, "unknown");
  EXPECT_EQ(r->total, 29);
  EXPECT_EQ(r->unknown, 1);
  EXPECT_TRUE(r->examples.empty());
  EXPECT_EQ(render_receipt(*r),
            "29 replay(s) in 7 days — under 30, so there is no honest number yet\n\n(1 replay(s) the judge could not "
            "call — counted as unknown, never as 'no')\n");

  rows(11, "yes", "-3 hours", 2, 100);
  auto ok = receipt(*db_, 7);
  ASSERT_TRUE(ok);
  // The 11 new rows lift the total to 29 + 11 = 40, and the one "unknown" stays in that total.
  EXPECT_EQ(ok->line, "your memory changed 11 of 40 answers in the last 7 days");
  EXPECT_EQ(ok->verdict, "ok");
  ASSERT_EQ(ok->examples.size(), 3u);
  // The new rows run from judge 100 to judge 110, and the examples start with the one inserted
  // last.
  EXPECT_EQ(ok->examples[0].second, "judge 110");
  EXPECT_EQ(ok->examples[2].second, "judge 108");
  EXPECT_EQ(receipt_json(*ok).substr(0, 40), "{\n  \"verdict\": \"ok\",\n  \"line\": \"your mem");

  exec(*db_, "DROP TABLE turn_replays");
  // A missing table gives a successful receipt with a total of 0, not an error.
  auto gone = receipt(*db_, 7);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->line, "0 replay(s) in 7 days — under 30, so there is no honest number yet");
}

}  // namespace
}  // namespace orv::replay
