// The receipts pass on real files: the ledger in memory.db, the open loops
// in orv-core.db.
#include "use_ledger/receipts_pass.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/database.h"
#include "loops/open_loops.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "use_ledger/ledger_pass.h"
#include "use_ledger/queues.h"

namespace orv::use_ledger {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// Runs the receipts pass against two database files in a temporary directory and checks which open
// loops it opens and settles. The fixture seeds ledger rows and fact texts in one database, calls
// the pass, then reads open_loops from the other as joined strings, so one comparison covers kind,
// ref, host, state and null columns. Other tests call disputed_ref, sync_disputed or the loops
// functions directly with hand-made entries. Tests name loops by id, so the order of inserts
// within a test matters.
class ReceiptsPass : public ::testing::Test {
 protected:
  void SetUp() override {
    auto m = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(m) << m.error().chain();
    memory_ = *m;
    auto c = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(c) << c.error().chain();
    core_ = *c;
    // The ledger table has to exist before ledger() inserts into it, which happens ahead of the
    // first pass.
    ASSERT_TRUE(ensure_tables(*memory_));
  }
  // `injected` ledger rows of `chunk`, the first `corrected` of them corrected.
  void ledger(const std::string& chunk, int injected, int corrected) {
    // Row i gets turn id t<i>, so ledger("d1", 40, 2) flags t0 and t1 and leaves 38 rows
    // uncorrected. The injected column is not named and takes the table's default.
    for (int i = 0; i < injected; ++i)
      exec(*memory_, fmt::format("INSERT INTO memory_chunk_use (chunk_id, turn_id, host, lane, at, "
                                 "corrected) VALUES ('{}', 't{}', 'hook', 'memory', "
                                 "'2026-03-01 12:00:00', {})",
                                 chunk, i, i < corrected ? 1 : 0));
  }
  // Both values go into the SQL literals as they are, so callers pass text without a single quote.
  void fact(const std::string& id, const std::string& text) {
    exec(*memory_, fmt::format("INSERT INTO memory_chunks (id, path, text, hash, model) VALUES "
                               "('{}', 'memory/x.md', '{}', 'h', 'm')",
                               id, text));
  }
  ReceiptCounts pass() {
    auto out = receipts_pass(*memory_, *core_);
    EXPECT_TRUE(out) << out.error().chain();
    // Counts of -1 match no expected pair, so a failed pass also fails the caller's comparison
    // instead of dereferencing an error.
    return out ? *out : ReceiptCounts{-1, -1};
  }
  // kind|ref|host|open, in id order.
  std::vector<std::string> loops() {
    // IFNULL is needed because one NULL operand would turn the whole joined string into NULL. The
    // last field is two digits, source_turn IS NULL then due_at IS NULL, so "11" means neither was
    // set.
    return texts(*core_,
                 "SELECT kind || '|' || ref || '|' || host_opened || '|' || (closed_at IS NULL) "
                 "|| '|' || IFNULL(closed_by, '-') || '|' || (source_turn IS NULL) || (due_at IS "
                 "NULL) FROM open_loops ORDER BY id");
  }

  // Members are destroyed in reverse order, so both database handles go before the directory
  // object their files live under.
  orv::testing::TempDir dir_;
  db::DatabasePtr memory_;
  db::DatabasePtr core_;
};

// Follows one fact through its whole cycle: opened, kept while disputed, settled, then opened
// again.
TEST_F(ReceiptsPass, OpensOneLoopPerDisputedFactAndSettlesItWhenTheFactLeaves) {
  fact("d1", "the standup moved to ten");
  ledger("d1", 40, 2);
  ledger("once", 5, 1);  // corrected once: not disputed
  // This chunk_id has no ledger rows either, so a pass that matched loops by ref without looking
  // at the kind would settle the commitment too.
  ASSERT_TRUE(loops::insert_open_loop(*core_, "commitment", R"({"chunk_id":"gone"})",
                                      std::nullopt, "hook", "2026-01-01 00:00:00", std::nullopt));

  // The first count is loops opened, the second loops settled.
  EXPECT_EQ(pass(), (ReceiptCounts{1, 0}));
  // The ref is compared as text, so its alphabetical key order is part of what is expected.
  const std::string ref =
      R"({"chunk_id":"d1","corrected":2,"injected":40,"what":"settle a disputed memory: \"the standup moved to ten\""})";
  EXPECT_EQ(loops(), (std::vector<std::string>{
                         R"(commitment|{"chunk_id":"gone"}|hook|1|-|11)",
                         "disputed_fact|" + ref + "|orv-console|1|-|11",
                     }));
  const std::string opened_at = one(*core_, "SELECT opened_at FROM open_loops WHERE id = 2");
  // The time comes from the clock, so only its length is checked: "YYYY-MM-DD HH:MM:SS" has 19
  // characters.
  EXPECT_EQ(opened_at.size(), 19u) << opened_at;

  // Still disputed: no second loop, and the loop stays open however old.
  exec(*core_, "UPDATE open_loops SET opened_at = '2020-01-01 00:00:00' WHERE id = 2");
  EXPECT_EQ(pass(), (ReceiptCounts{0, 0}));
  EXPECT_EQ(loops().size(), 2u);

  // The fact leaves the queue: its loop is settled, the commitment untouched.
  exec(*memory_, "UPDATE memory_chunk_use SET corrected = 0 WHERE chunk_id = 'd1'");
  // The 40 rows stay and only their flags are cleared, so the fact leaves through its corrected
  // count, not through missing rows.
  EXPECT_EQ(pass(), (ReceiptCounts{0, 1}));
  EXPECT_EQ(loops()[0], R"(commitment|{"chunk_id":"gone"}|hook|1|-|11)");
  EXPECT_EQ(loops()[1], "disputed_fact|" + ref + "|orv-console|0|settled|11");
  // A settled loop is closed already, so a further pass does not count it again.
  EXPECT_EQ(pass(), (ReceiptCounts{0, 0}));

  // Disputed again: a new loop.
  exec(*memory_, "UPDATE memory_chunk_use SET corrected = 1 WHERE chunk_id = 'd1'");
  EXPECT_EQ(pass(), (ReceiptCounts{1, 0}));
  // The commitment, the settled loop and the new one: a closed loop neither blocks a new one nor
  // is reopened.
  EXPECT_EQ(loops().size(), 3u);
}

TEST_F(ReceiptsPass, WhatCarriesNinetyCharactersOfTheFact) {
  std::string text;
  // Each "é" takes two bytes in UTF-8, so 90 characters are 180 bytes. A cut at 90 bytes would
  // keep only 45 letters.
  for (int i = 0; i < 100; ++i) text += "é";
  text += std::string(100, 'x');
  // Here 3 is the injected count and 2 the corrected one, as the ref expected for the second entry
  // spells out.
  const QueueEntry fact{"c", text, 3, 0, 2, std::nullopt};
  auto ref = nlohmann::json::parse(disputed_ref(fact));
  EXPECT_EQ(ref["what"], "settle a disputed memory: \"" + std::string(text, 0, 180) + "\"");
  // An empty text still yields a complete ref, with nothing between the inner quotes.
  const QueueEntry gone{"g", "", 3, 0, 2, std::nullopt};
  EXPECT_EQ(disputed_ref(gone),
            R"({"chunk_id":"g","corrected":2,"injected":3,"what":"settle a disputed memory: \"\""})");
}

// With no ledger rows nothing is disputed, so each open dispute is up for settling. Only a ref
// that is JSON with a text chunk_id can be matched; the number 7, the missing field and the
// non-JSON ref stay open without failing the pass.
TEST_F(ReceiptsPass, AnEmptyLedgerSettlesEveryDisputeWithATextChunkId) {
  for (const char* ref : {R"({"chunk_id":"a"})", R"({"chunk_id":"a"})", R"({"chunk_id":7})",
                          R"({"other":"a"})", "not json"})
    ASSERT_TRUE(loops::insert_open_loop(*core_, "disputed_fact", ref, std::nullopt, "orv-console",
                                        "2026-01-01 00:00:00", std::nullopt));
  EXPECT_EQ(pass(), (ReceiptCounts{0, 2}));  // both loops of "a" at once
  EXPECT_EQ(texts(*core_, "SELECT IFNULL(closed_by, '-') FROM open_loops ORDER BY id"),
            (std::vector<std::string>{"settled", "settled", "-", "-", "-"}));
}

// A json_valid that always fails: the loop count by ref cannot answer,
// while inserting and listing loops still work.
void failing_json_valid(sqlite3_context* ctx, int, sqlite3_value**) {
  // A length of -1 makes SQLite read the message up to its terminating zero.
  sqlite3_result_error(ctx, "json_valid unavailable", -1);
}

// A failed look-up must not be read as "no loop yet", or a fact that already has one could get a
// second.
TEST_F(ReceiptsPass, AFactWhoseLoopCannotBeLookedUpWaitsForTheNextPass) {
  const QueueEntry facts[] = {{"d", "t", 3, 0, 2, std::nullopt}, {"other", "t", 3, 0, 2, std::nullopt}};
  ASSERT_TRUE(loops::insert_open_loop(*core_, "disputed_fact", R"({"chunk_id":"other"})",
                                      std::nullopt, "orv-console", "2026-01-01 00:00:00",
                                      std::nullopt));
  // The override belongs to this connection alone, which is why a second connection to the same
  // file can answer later.
  core_->with([](db::Connection& c) {
    ASSERT_EQ(sqlite3_create_function(c.raw(), "json_valid", 1, SQLITE_UTF8, nullptr,
                                      failing_json_valid, nullptr, nullptr),
              SQLITE_OK);
  });
  // Confirms that the look-up really fails, so the zero counts below come from that path.
  ASSERT_FALSE(core_->count_open_loops_by_ref("disputed_fact", "chunk_id", "d"));
  auto out = sync_disputed(*core_, facts, "2026-03-01 00:00:00");
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(*out, (ReceiptCounts{0, 0})) << "neither opened nor settled";
  // The one open loop is the seeded one for "other", which is still among the facts and so is not
  // settled.
  EXPECT_EQ(one(*core_, "SELECT count(*) FROM open_loops WHERE closed_at IS NULL"), "1");

  // A connection that answers again: the missing loop is opened then.
  auto fresh = db::Database::new_((dir_.path() / "orv-core.db").string());
  ASSERT_TRUE(fresh) << fresh.error().chain();
  auto again = sync_disputed(**fresh, facts, "2026-03-01 00:00:00");
  ASSERT_TRUE(again) << again.error().chain();
  // Only "d" gets a loop, since the one for "other" is now found; that makes two open.
  EXPECT_EQ(*again, (ReceiptCounts{1, 0}));
  EXPECT_EQ(one(**fresh, "SELECT count(*) FROM open_loops WHERE closed_at IS NULL"), "2");
}

// Each of rows 2 to 4 misses the match in one way: another chunk_id, another kind, or a ref that
// is not JSON.
TEST(OpenLoops, CloseMatchesKindFieldAndOpenOnly) {
  orv::testing::TempDir dir;
  auto core = db::Database::new_((dir.path() / "orv-core.db").string());
  ASSERT_TRUE(core) << core.error().chain();
  auto& db = **core;
  ASSERT_TRUE(loops::insert_open_loop(db, "k", R"({"chunk_id":"a"})", "turn-1", "h",
                                      "2026-01-01 00:00:00", "2026-02-01 00:00:00"));
  ASSERT_TRUE(loops::insert_open_loop(db, "k", R"({"chunk_id":"b"})", std::nullopt, "h",
                                      "2026-01-01 00:00:00", std::nullopt));
  ASSERT_TRUE(loops::insert_open_loop(db, "other", R"({"chunk_id":"a"})", std::nullopt, "h",
                                      "2026-01-01 00:00:00", std::nullopt));
  ASSERT_TRUE(loops::insert_open_loop(db, "k", "{broken", std::nullopt, "h",
                                      "2026-01-01 00:00:00", std::nullopt));
  // Row 1 is the only one given a source turn and a due time, so this shows that both optional
  // columns are stored.
  EXPECT_EQ(one(db, "SELECT source_turn || '|' || due_at FROM open_loops WHERE id = 1"),
            "turn-1|2026-02-01 00:00:00");
  auto closed = loops::close_open_loops(db, "k", "chunk_id", "a", "settled", "2026-03-01 00:00:00");
  ASSERT_TRUE(closed) << closed.error().chain();
  EXPECT_EQ(*closed, 1);
  // The repeat finds nothing open and returns 0. The later time is not written either: the next
  // check still expects 2026-03-01.
  EXPECT_EQ(*loops::close_open_loops(db, "k", "chunk_id", "a", "settled", "2026-03-02 00:00:00"), 0);
  EXPECT_EQ(texts(db, "SELECT id || '|' || IFNULL(closed_at, '-') || '|' || IFNULL(closed_by, '-') "
                      "FROM open_loops ORDER BY id"),
            (std::vector<std::string>{"1|2026-03-01 00:00:00|settled", "2|-|-", "3|-|-", "4|-|-"}));
}

}  // namespace
}  // namespace orv::use_ledger
