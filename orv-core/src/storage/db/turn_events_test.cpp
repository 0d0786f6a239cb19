// The turn event log and receipt lanes on a real core file.
#include "db/turn_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::TempDir;
using orv::testing::texts;
using records::TurnBlobRow;
using records::TurnEventRow;

// 64 characters long, which the column test reads back through length().
const std::string kHash(64, 'a');

// Fills the fields the tests need and leaves the rest at the row type's defaults, so a bare event
// is stored with NULLs, 0 chars and the source "gateway".
TurnEventRow event(std::string turn, std::int64_t seq, std::string kind,
                   std::string at = "2026-01-01 10:00:00") {
  TurnEventRow e;
  e.turn_id = std::move(turn);
  e.conversation_id = "conv";
  e.seq = seq;
  e.at = std::move(at);
  e.kind = std::move(kind);
  e.content_hash = kHash;
  return e;
}

// Gives each test its own database file in its own temporary directory, so a test may drop tables
// or add triggers without touching the others.
class TurnLog : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::new_((dir_.path() / "orv-core.db").string());
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null db_.
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
  }
  Result<std::uint64_t> write(const std::vector<TurnEventRow>& events,
                              const std::vector<TurnBlobRow>& blobs = {}) {
    return db_->write_turn_events(events, blobs);
  }
  // SQLite's UTC text for `days` ago.
  std::string ago(int days) {
    // Asks SQLite for the time, so the text has the same clock and format as the cutoffs
    // prune_turn_log compares with.
    return one(*db_, "SELECT datetime('now', '-" + std::to_string(days) + " days')");
  }

  // Declared before db_ so that it is destroyed after it: the handle is released before the
  // directory goes.
  TempDir dir_;
  DatabasePtr db_;
};

// Gives every optional field of one row a distinct value where it can, so a swapped placeholder
// shows up, and leaves them unset in the other.
TEST_F(TurnLog, StoresEveryFieldInItsColumnAndAbsentOnesAsNull) {
  TurnEventRow full = event("t1", 1, "inject");
  full.lane = "hook_memory";
  full.trust = "child";
  full.provider = "hook";
  full.chars = 42;
  full.ms = 7;
  full.payload = "block";
  full.payload_ref = "blob-1";
  full.meta = R"({"slot":"injected"})";
  full.source = "hook";
  TurnEventRow bare = event("t1", 2, "turn/start");
  auto n = write({full, bare});
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 2u);
  // Joins each row into one text. In SQLite, || with a NULL makes the whole result NULL, so ifnull
  // puts "N" in its place.
  constexpr std::string_view kRow =
      "SELECT "
      "turn_id||'|'||conversation_id||'|'||seq||'|'||at||'|'||kind||'|'||ifnull(lane,'N')||'|'||"
      "ifnull(trust,'N')||'|'||ifnull(provider,'N')||'|'||chars||'|'||ifnull(ms,'N')||'|'||length("
      "content_hash)||'|'||"
      "ifnull(payload,'N')||'|'||ifnull(payload_ref,'N')||'|'||ifnull(meta,'N')||'|'||source FROM "
      "turn_events ORDER BY seq";
  EXPECT_EQ(texts(*db_, kRow),
            (std::vector<std::string>{
                "t1|conv|1|2026-01-01 "
                "10:00:00|inject|hook_memory|child|hook|42|7|64|block|blob-1|{\"slot\":"
                "\"injected\"}|hook",
                "t1|conv|2|2026-01-01 10:00:00|turn/start|N|N|N|0|N|64|N|N|N|gateway"}));
}

// An empty batch succeeds with 0, and a second write of the same event or blob keeps the first
// one's contents.
TEST_F(TurnLog, RepeatsChangeNothingAndAreNotCounted) {
  auto empty = write({});
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, 0u);

  TurnEventRow first = event("t1", 1, "user/message");
  first.payload = "first";
  ASSERT_TRUE(write({first}, {{"r1", "history", 5, "old", "2026-01-01 00:00:00"}}));
  TurnEventRow again = first;
  again.payload = "second";
  // The repeat of seq 1 is ignored and the "turn/end" at seq 2 is new, so the count is 1.
  auto n = write({again, event("t1", 2, "turn/end")},
                 {{"r1", "history", 9, "new", "2026-02-02 00:00:00"}});
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 1u);
  // "1first" is seq 1 joined to its payload; the unset payload of seq 2 is filtered out.
  EXPECT_EQ(texts(*db_, "SELECT seq || payload FROM turn_events WHERE payload IS NOT NULL"),
            std::vector<std::string>{"1first"});
  EXPECT_EQ(one(*db_, "SELECT chars || '|' || payload || '|' || first_seen FROM turn_event_blobs"),
            "5|old|2026-01-01 00:00:00");
}

// Covers both ways a second end can arrive: later in the batch that stored the first, and in a
// batch of its own.
TEST_F(TurnLog, ASecondTurnEndIsRefusedWithinABatchAndAcrossBatches) {
  ::testing::internal::CaptureStderr();
  // Seq 3 is refused because seq 2 is already visible inside the transaction. "Turn/End" differs
  // in case and counts as another kind, so 3 of the 4 are stored.
  auto n = write({event("t1", 1, "turn/start"), event("t1", 2, "turn/end"),
                  event("t1", 3, "turn/end"), event("t1", 4, "Turn/End")});
  // t1 ended in the earlier batch, so its event is refused; t2 is another turn, so the count is 1.
  auto later = write({event("t1", 5, "turn/end"), event("t2", 1, "turn/end")});
  // Taken before the first ASSERT, because an early return would leave stderr captured.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(n) << n.error().message();
  ASSERT_TRUE(later) << later.error().message();
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(*later, 1u);
  EXPECT_EQ(texts(*db_, "SELECT turn_id || ':' || seq || ':' || kind FROM turn_events ORDER BY id"),
            (std::vector<std::string>{"t1:1:turn/start", "t1:2:turn/end", "t1:4:Turn/End",
                                      "t2:1:turn/end"}));
  EXPECT_EQ(err,
            "[turn-events] turn t1 already ended \u2014 ignoring a second turn/end\n"
            "[turn-events] turn t1 already ended \u2014 ignoring a second turn/end\n");
}

// Atomicity across both tables: a late failure must also undo the blob and the events inserted
// before it.
TEST_F(TurnLog, AFailedInsertLeavesNothingOfItsBatch) {
  // RAISE(ABORT) is an error that INSERT OR IGNORE does not swallow, so seq 3 fails after the blob
  // and two events went in.
  exec(*db_,
       "CREATE TRIGGER refuse_third BEFORE INSERT ON turn_events WHEN NEW.seq = 3 "
       "BEGIN SELECT RAISE(ABORT, 'third refused'); END;");
  auto n = write(
      {event("t1", 1, "turn/start"), event("t1", 2, "user/message"), event("t1", 3, "inject")},
      {{"r1", "history", 5, "p", "2026-01-01 00:00:00"}});
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().message().find("third refused"), std::string::npos) << n.error().message();
  // Adds the counts of both tables, so "0" proves each of them empty.
  EXPECT_EQ(
      one(*db_,
          "SELECT (SELECT count(*) FROM turn_events) + (SELECT count(*) FROM turn_event_blobs)"),
      "0");
  // The handle is usable afterwards: nothing was left open.
  EXPECT_TRUE(write({event("t1", 1, "turn/start")}));
}

// Runs one set of ages through several payload windows. The cleared payloads vary with the window,
// while the one event past 90 days is deleted each time.
TEST_F(TurnLog, RetentionClearsOldPayloadsInBothTablesAndDeletesEventsPast90Days) {
  struct Case {
    std::int64_t days;
    std::uint64_t cleared;
    std::vector<std::string> events;  // seq:payload left
    std::vector<std::string> blobs;   // ref:payload left
  };
  // With 14 days, the events aged 20, 89 and 91 days are cleared, which makes 3. With 0 or -3 the
  // cutoff is now, so all 4 are.
  const Case cases[] = {
      {14, 3, {"1:fresh", "2:NULL", "3:NULL"}, {"fresh:p", "old:NULL", "oldest:NULL"}},
      {0, 4, {"1:NULL", "2:NULL", "3:NULL"}, {"fresh:NULL", "old:NULL", "oldest:NULL"}},
      {-3, 4, {"1:NULL", "2:NULL", "3:NULL"}, {"fresh:NULL", "old:NULL", "oldest:NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("payload_days " + std::to_string(c.days));
    // Empties both tables, since the cases share one database and the same seqs and refs.
    exec(*db_, "DELETE FROM turn_events; DELETE FROM turn_event_blobs;");
    std::vector<TurnEventRow> events;
    // 1 day, 20 days, 89 days and 91 days old.
    const int ages[] = {1, 20, 89, 91};
    for (int i = 0; i < 4; ++i) {
      // Seq follows the age: 1 is one day old, 4 is 91 days old and is the one missing from the
      // expected lists.
      events.push_back(event("t", i + 1, "user/message", ago(ages[i])));
      events.back().payload = "old";
    }
    events[0].payload = "fresh";
    // The blob aged 200 days is still listed afterwards with a NULL payload: the 90-day deletion
    // applies to events, not blobs.
    ASSERT_TRUE(write(events, {{"fresh", "k", 1, "p", ago(1)},
                               {"old", "k", 1, "p", ago(20)},
                               {"oldest", "k", 1, "p", ago(200)}}));
    auto pruned = db_->prune_turn_log(c.days);
    ASSERT_TRUE(pruned) << pruned.error().message();
    // The 91-day event has its payload cleared first, then is deleted.
    EXPECT_EQ(*pruned, (PrunedTurnLog{c.cleared, 1}));
    EXPECT_EQ(
        texts(*db_, "SELECT seq || ':' || ifnull(payload, 'NULL') FROM turn_events ORDER BY seq"),
        c.events);
    EXPECT_EQ(
        texts(*db_,
              "SELECT ref || ':' || ifnull(payload, 'NULL') FROM turn_event_blobs ORDER BY ref"),
        c.blobs);
  }
}

// A reader that remembers the highest id it saw can rely on later events getting a higher one.
TEST_F(TurnLog, HighestIdIsZeroOnAnEmptyLogAndIdsAreNeverReused) {
  auto empty = db_->max_turn_event_id();
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, 0);
  ASSERT_TRUE(write({event("t", 1, "a"), event("t", 2, "b"), event("t", 3, "c")}));
  // Removes the newest event, so the maximum falls to 2. The next insert still gets id 4, not the
  // freed 3.
  exec(*db_, "DELETE FROM turn_events WHERE seq = 3");
  EXPECT_EQ(db_->max_turn_event_id().value_or(-1), 2);
  ASSERT_TRUE(write({event("t", 4, "d")}));
  EXPECT_EQ(db_->max_turn_event_id().value_or(-1), 4);
}

// The probe matches the raw text of meta, so the exact spelling of the JSON matters as well as its
// content.
TEST_F(TurnLog, GuestProbeTellsYesNoAndCannotTellApart) {
  TurnEventRow guest = event("guest-turn", 900, "inject");
  guest.meta = R"({"from":"child hook","redacted":"guest","slot":"none"})";
  TurnEventRow spaced = event("spaced-turn", 900, "inject");
  // The same JSON with a space after the colon. The pattern expects the compact form, so this turn
  // reads as kNo.
  spaced.meta = R"({"redacted": "guest"})";
  TurnEventRow plain = event("plain-turn", 900, "inject");
  plain.meta = R"({"slot":"none"})";
  ASSERT_TRUE(write({guest, spaced, plain}));
  EXPECT_EQ(db_->turn_redacted_for_guest("guest-turn"), GuestTurn::kYes);
  EXPECT_EQ(db_->turn_redacted_for_guest("spaced-turn"), GuestTurn::kNo);
  EXPECT_EQ(db_->turn_redacted_for_guest("plain-turn"), GuestTurn::kNo);
  EXPECT_EQ(db_->turn_redacted_for_guest("unknown-turn"), GuestTurn::kNo);
  // Without the table the query itself fails, which must answer kCannotTell even for the turn that
  // was kYes before.
  exec(*db_, "DROP TABLE turn_events");
  EXPECT_EQ(db_->turn_redacted_for_guest("guest-turn"), GuestTurn::kCannotTell);
}

// Walks through each starting state of the lanes column: NULL, a mixed array, text that isn't
// JSON, and JSON that isn't an array.
TEST_F(TurnLog, ReceiptLaneIsAppendedOrReplacedOnTheNewestReceipt) {
  // The turn "older" has two receipts, and only id 2 may change. The odd string in "mixed" must
  // survive the rewrites.
  exec(*db_,
       "INSERT INTO turn_receipts (id, conversation_id, turn_id, at, lanes) VALUES "
       "(1, 'c', 'older', 'x', '[\"kept\"]'), (2, 'c', 'older', 'x', NULL), "
       "(3, 'c', 'mixed', 'x', "
       "'[{\"lane\":\"history\",\"chars\":3,\"items\":2},\"odd\",{\"lane\":\"hook_memory\","
       "\"chars\":1}]'), "
       "(4, 'c', 'broken', 'x', 'not json'), (5, 'c', 'object', 'x', '{\"lane\":\"x\"}')");

  auto none = db_->set_receipt_lane("no-receipt", "hook_memory", 5, 12);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(*none);

  ASSERT_TRUE(db_->set_receipt_lane("older", "hook_memory", 5, 12).value_or(false));
  // The object keys come out in alphabetical order because nlohmann::json sorts them, not in the
  // order they were set.
  EXPECT_EQ(
      texts(*db_,
            "SELECT ifnull(lanes, 'NULL') FROM turn_receipts WHERE turn_id = 'older' ORDER BY id"),
      (std::vector<std::string>{"[\"kept\"]", R"([{"chars":5,"lane":"hook_memory","ms":12}])"}));

  // The first call replaces the stored hook_memory entry, the second appends hook_intent, and the
  // third removes hook_memory and adds it again, so it ends up last.
  ASSERT_TRUE(db_->set_receipt_lane("mixed", "hook_memory", 0, std::nullopt).value_or(false));
  ASSERT_TRUE(db_->set_receipt_lane("mixed", "hook_intent", 4, 2).value_or(false));
  ASSERT_TRUE(db_->set_receipt_lane("mixed", "hook_memory", 9, 30).value_or(false));
  EXPECT_EQ(
      one(*db_, "SELECT lanes FROM turn_receipts WHERE id = 3"),
      R"([{"chars":3,"items":2,"lane":"history"},"odd",{"chars":4,"lane":"hook_intent","ms":2},)"
      R"({"chars":9,"lane":"hook_memory","ms":30}])");

  // Neither text holds an array, so both lists start empty and end with the new lane alone.
  for (const char* turn : {"broken", "object"}) {
    SCOPED_TRACE(turn);
    ASSERT_TRUE(db_->set_receipt_lane(turn, "hook_memory", 1, std::nullopt).value_or(false));
    EXPECT_EQ(
        one(*db_, std::string("SELECT lanes FROM turn_receipts WHERE turn_id = '") + turn + "'"),
        R"([{"chars":1,"lane":"hook_memory"}])");
  }
}

// A missing table must come back as an error, not as the false that means "no receipt".
TEST_F(TurnLog, ReceiptLaneErrorsPassUp) {
  exec(*db_, "DROP TABLE turn_receipts");
  auto r = db_->set_receipt_lane("t", "hook_memory", 1, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("no such table"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace orv::db
