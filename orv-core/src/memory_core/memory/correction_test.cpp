// Correction statements on a real memory.db.
#include "memory/correction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlite/like.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::correction {
namespace {

using testing::exec;
using testing::one;
using testing::texts;

// Seeds five chunks that differ in what a correction does to them: i1 lies under memory/imports/,
// c1 under memory/captures/, n1 is native, and w1 and w2 share one text under memory/imports/. The
// expected strings of the tests count on exactly these rows, so a changed seed row changes several
// of them.
class CorrectionOps : public testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // Insertion order matters, since a higher rowid counts as newer: w2 is newer than w1, and n1
    // newer than i1. The text of c1 differs from that of i1 only where i1 has "%" and "_", so a
    // search that left them as wildcards would find c1 too. w1 gets no vector, which makes four
    // vectors for five chunks.
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, text, hash, model, scope) VALUES "
         "('i1', 'memory/imports/claude/a.md', 'lives in the 100% cloud_home', 'h', 'm', 'import:claude'),"
         "('c1', 'memory/captures/b.md', 'lives in the 100x cloudXhome', 'h', 'm', 'capture:ide'),"
         "('n1', 'memory/2026-01-01.md', 'native: lives in the 100% cloud_home', 'h', 'm', 'web'),"
         "('w1', 'memory/imports/mcp/store-2026-01.md', 'lives on the ground', 'h', 'm', 'import:mcp'),"
         "('w2', 'memory/imports/mcp/store-2026-01.md', 'again: lives on the ground', 'h', 'm', 'import:mcp');"
         "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES "
         "('i1', x'00', 'm'), ('c1', x'00', 'm'), ('n1', x'00', 'm'), ('w2', x'00', 'm');"
         "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k', '[]', '2999-01-01')");
  }
  // A failed read is recorded as a test failure and gives an empty list, so the caller's
  // comparison still runs without touching a missing value.
  std::vector<std::string> ids_of(const Result<std::vector<CorrectionCandidate>>& rows) {
    EXPECT_TRUE(rows) << rows.error().chain();
    std::vector<std::string> out;
    if (rows)
      for (const auto& r : *rows) out.push_back(r.id);
    return out;
  }
  // One string for the whole table, such as "n1:wrong w1:live"; a NULL invalid_class shows as
  // "live", and a deleted chunk is simply absent. The sorted subquery hands the rows over by id,
  // so the text does not depend on insertion order.
  std::string state() {
    return one(*db_,
               "SELECT group_concat(id || ':' || COALESCE(invalid_class, 'live'), ' ') FROM "
               "(SELECT id, invalid_class FROM memory_chunks ORDER BY id)");
  }
  // The receipts table may not exist yet, and a query on it would then fail, so sqlite_master is
  // asked first. A missing table and an empty one both give "".
  std::string receipts() {
    if (one(*db_, "SELECT count(*) FROM sqlite_master WHERE name = 'memory_removal_receipts'") == "0") return "";
    return one(*db_, "SELECT COALESCE(group_concat(command || ':' || rows), '') FROM memory_removal_receipts");
  }
};

TEST_F(CorrectionOps, FindWrongMatchesLiterallyNewestFirstAndAtMostEight) {
  // With "%" and "_" escaped, "100x cloudXhome" of c1 does not match; n1 precedes i1 because it
  // was inserted later.
  EXPECT_EQ(ids_of(correct_find_wrong(*db_, "%" + sqlite::like_escaped("100% cloud_home") + "%")),
            (std::vector<std::string>{"n1", "i1"}));
  // Ten matches for a limit of eight: m9 down to m2 come back, and the two oldest, m0 and m1, fall
  // off.
  for (int i = 0; i < 10; ++i)
    exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES ('m" + std::to_string(i) +
                   "', 'memory/x.md', 'many copies', 'h', 'm')");
  EXPECT_EQ(ids_of(correct_find_wrong(*db_, "%many copies%")),
            (std::vector<std::string>{"m9", "m8", "m7", "m6", "m5", "m4", "m3", "m2"}));
  EXPECT_EQ(ids_of(correct_chunk_by_id(*db_, "c1")), std::vector<std::string>{"c1"});
  // An unknown id is a successful empty result, not an error.
  EXPECT_EQ(ids_of(correct_chunk_by_id(*db_, "no-such")), std::vector<std::string>{});
}

TEST_F(CorrectionOps, TheNewestChunkHoldingTheTextWins) {
  // Both w1 and w2 contain this text; the higher rowid decides for w2.
  auto winner = correct_resolve_winner(*db_, "lives on the ground");
  ASSERT_TRUE(winner) << winner.error().chain();
  EXPECT_EQ(*winner, "w2");
  // The stored text is a\b 1_% once C++ has read the literal, so it holds the escape character and
  // both LIKE wildcards, and the lookup must take all three literally.
  exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES ('b1', 'p', 'a\\b 1_%', 'h', 'm')");
  winner = correct_resolve_winner(*db_, "a\\b 1_%");
  ASSERT_TRUE(winner) << winner.error().chain();
  EXPECT_EQ(*winner, "b1");
  // Has "x" where the stored text has "_", so no chunk contains it. The check below compares the
  // start of the message only, because the database's own text follows it.
  auto none = correct_resolve_winner(*db_, "a\\b 1x%");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().chain().rfind("stored correction but could not resolve winner chunk id: ", 0), 0u)
      << none.error().chain();
}

TEST_F(CorrectionOps, SupersedesEveryLoserAndDeletesImportLosersWithAReceipt) {
  std::vector<RemovedChunk> stripped;
  // Of these six entries three count: w2 is the winner, the second i1 repeats the first, and
  // "gone" has no row.
  const std::vector<std::string> losers = {"i1", "n1", "c1", "w2", "i1", "gone"};
  auto out = correct_supersede(*db_, "w2", losers, [&](const std::vector<RemovedChunk>& rows) -> Status {
    stripped = rows;
    return {};
  });
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(out->superseded, (std::vector<std::string>{"i1", "n1", "c1"}));
  // i1 and c1 are deleted; n1 is native and stays as a superseded row.
  EXPECT_EQ(out->import_removed, 2);
  EXPECT_EQ(stripped, (std::vector<RemovedChunk>{{"memory/imports/claude/a.md", "lives in the 100% cloud_home"},
                                                 {"memory/captures/b.md", "lives in the 100x cloudXhome"}}));
  // w1 and w2 also lie under memory/imports/ but survive: w1 is not a loser and w2 is the winner.
  // The path alone therefore deletes nothing.
  EXPECT_EQ(state(), "n1:wrong w1:live w2:live");
  // Superseding leaves the vector of n1 in place; the vectors of i1 and c1 went with their chunks.
  EXPECT_EQ(texts(*db_, "SELECT chunk_id FROM memory_embeddings ORDER BY chunk_id"),
            (std::vector<std::string>{"n1", "w2"}));
  EXPECT_EQ(one(*db_, "SELECT chunk_id || '>' || superseded_by || ':' || reason FROM memory_fact_groups "
                      "WHERE chunk_id = 'n1'"),
            "n1>w2:correction");
  // One receipt covers both deletions and carries their number, rather than one receipt for each
  // chunk.
  EXPECT_EQ(receipts(), "mem correct:2");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "0");
}

TEST_F(CorrectionOps, NativeOnlyLosersDeleteNothingAndNeedNoStrip) {
  bool called = false;
  // n1 lies under neither memory/imports/ nor memory/captures/, so nothing is deleted. That is why
  // the callback stays uncalled and no receipt is left, though n1 is still marked wrong.
  const std::vector<std::string> losers = {"n1"};
  auto out = correct_supersede(*db_, "w2", losers, [&](const std::vector<RemovedChunk>&) -> Status {
    called = true;
    return {};
  });
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(out->import_removed, 0);
  EXPECT_FALSE(called);
  EXPECT_EQ(receipts(), "");
  EXPECT_EQ(state(), "c1:live i1:live n1:wrong w1:live w2:live");
}

TEST_F(CorrectionOps, AFailedStripRollsEverythingBack) {
  const std::vector<std::string> losers = {"i1", "n1"};
  // By the time this step fails, i1 has been deleted and n1 superseded inside the transaction. The
  // checks below look for both live again, all four vectors, no receipt and the cache row; the
  // error text arrives without a prefix.
  auto out = correct_supersede(*db_, "w2", losers,
                               [](const std::vector<RemovedChunk>&) -> Status { return fail("could not rewrite x"); });
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().chain(), "could not rewrite x");
  EXPECT_EQ(state(), "c1:live i1:live n1:live w1:live w2:live");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_embeddings"), "4");
  EXPECT_EQ(receipts(), "");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "1");
}

TEST_F(CorrectionOps, AFailingReadChangesNothing) {
  // The cast stores raw bytes as TEXT, and the last one, ff, can't occur in valid UTF-8. The row
  // goes in without complaint, and the error comes when its text is read.
  exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES "
             "('bad', 'memory/imports/claude/z.md', CAST(x'6c69766573ff' AS TEXT), 'h', 'm')");
  // i1 is a good row placed before the bad one, so the state check shows that it was not changed
  // on its own.
  const std::vector<std::string> losers = {"i1", "bad"};
  auto out = correct_supersede(*db_, "w2", losers, nullptr);
  ASSERT_FALSE(out);
  EXPECT_EQ(state(), "bad:live c1:live i1:live n1:live w1:live w2:live");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "1");
  // The pattern also matches readable rows such as i1 and w1, yet one unreadable row fails the
  // whole search instead of being left out.
  EXPECT_FALSE(correct_find_wrong(*db_, "lives%"));
}

}  // namespace
}  // namespace orv::memory::correction
