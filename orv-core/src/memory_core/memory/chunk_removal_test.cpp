// Reject and forget statements on a real memory.db.
#include "memory/chunk_removal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::removal {
namespace {

using testing::exec;
using testing::one;
using testing::texts;

// Three removable chunks and one native one, each with a vector, plus a cache entry to be emptied.
class RejectOps : public testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // i1 and i2 differ only where i1 has "%" and "_" and i2 an ordinary character, so a pattern
    // whose wildcards were not escaped would take both. n1 holds the searched words too, but its
    // scope is 'web'.
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, text, hash, model, scope) VALUES "
         "('i1', 'memory/imports/claude/a.md', 'likes 100% rye_bread a lot', 'h', 'm', "
         "'import:claude'),"
         "('i2', 'memory/imports/claude/a.md', 'likes 100x ryeXbread a lot', 'h', 'm', "
         "'import:claude'),"
         "('c1', 'memory/captures/b.md', 'captured rye_bread remark', 'h', 'm', 'capture:ide'),"
         "('n1', 'memory/2026-01-01.md', 'native rye_bread fact', 'h', 'm', 'web');"
         "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES "
         "('i1', x'00', 'm'), ('i2', x'00', 'm'), ('c1', x'00', 'm'), ('n1', x'00', 'm');"
         "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k', '[]', "
         "'2999-01-01')");
  }
  std::vector<std::string> chunk_ids() {
    return texts(*db_, "SELECT id FROM memory_chunks ORDER BY id");
  }
  std::string receipts() {
    // The receipts table may not exist yet, and selecting from a missing table would be an error,
    // so its name is looked up first. Either way "" means no receipt.
    if (one(*db_, "SELECT count(*) FROM sqlite_master WHERE name = 'memory_removal_receipts'") ==
        "0")
      return "";
    return one(
        *db_,
        "SELECT COALESCE(group_concat(command || ':' || rows), '') FROM memory_removal_receipts");
  }
};

TEST_F(RejectOps, SnippetMatchesPercentAndUnderscoreLiterallyAndOnlyRemovableScopes) {
  std::vector<RemovedChunk> seen;
  // The C++ literal reaches SQLite as %rye\_bread%, where the underscore stands for itself. It
  // matches the text of i1, c1 and n1, and the scope condition then drops n1, which leaves 2.
  auto out = reject_by_snippet(*db_, "%rye\\_bread%",
                               [&](const std::vector<RemovedChunk>& rows) -> Status {
                                 // Copies the rows, to compare what the step was given with what
                                 // the call returns.
                                 seen = rows;
                                 return {};
                               });
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(out->removed, 2);
  EXPECT_EQ(out->rows, seen);
  EXPECT_EQ(chunk_ids(), (std::vector<std::string>{"i2", "n1"}));
  EXPECT_EQ(one(*db_, "SELECT group_concat(chunk_id) FROM memory_embeddings ORDER BY chunk_id"),
            "i2,n1");
  EXPECT_EQ(receipts(), "mem reject:2");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "0");
  // c1 was the only chunk with this word, so a hit would mean that the full-text index still holds
  // a deleted chunk.
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_fts WHERE memory_fts MATCH 'captured'"), "0");
}

TEST_F(RejectOps, AFailingStepBeforeTheCommitRemovesNothing) {
  // The open pattern selects i1, i2 and c1, so three chunks and their vectors have already been
  // deleted when the step fails. All four ids being there afterwards shows the rollback.
  auto out = reject_by_snippet(*db_, "%rye%", [](const std::vector<RemovedChunk>&) -> Status {
    return fail("could not rewrite memory/imports/claude/a.md");
  });
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "could not rewrite memory/imports/claude/a.md");
  EXPECT_EQ(chunk_ids(), (std::vector<std::string>{"c1", "i1", "i2", "n1"}));
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_embeddings"), "4");
  EXPECT_EQ(receipts(), "");
}

TEST_F(RejectOps, AnUnreadableMatchingRowFailsTheReadWithNothingDeleted) {
  // The cast stores bytes that are not valid UTF-8 as text. LIKE still selects the row, but
  // reading it fails, and that must stop the reject before any delete. The count of 5 is the four
  // fixture rows and this one.
  exec(*db_,
       "INSERT INTO memory_chunks (id, path, text, hash, model, scope) VALUES "
       "('bad', 'memory/imports/x.md', CAST(x'72796580ff' AS TEXT), 'h', 'm', 'import:x')");
  auto out = reject_by_snippet(*db_, "%rye%", nullptr);
  ASSERT_FALSE(out);
  EXPECT_EQ(chunk_ids().size(), 5u);
  EXPECT_EQ(receipts(), "");
}

TEST_F(RejectOps, ByIdTellsANativeChunkFromAMissingOne) {
  struct Case {
    const char* id;
    std::int64_t removed;
    bool exists;
  };
  // n1 exists but is native, "nope" has no row, and c1 is removed. For c1 `exists` stays false
  // because the extra count runs only when nothing was removed.
  for (const Case c : {Case{"n1", 0, true}, Case{"nope", 0, false}, Case{"c1", 1, false}}) {
    SCOPED_TRACE(c.id);
    // Refilled on each pass, so that the check below shows the cache being emptied even when no
    // chunk was removed.
    exec(*db_,
         "INSERT OR REPLACE INTO memory_cache (presence_key, memories_json, expires_at) VALUES "
         "('k', '[]', 'x')");
    auto out = reject_by_chunk_id(*db_, c.id, nullptr);
    ASSERT_TRUE(out) << out.error().chain();
    EXPECT_EQ(out->removed, c.removed);
    EXPECT_EQ(out->exists, c.exists);
    EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "0");
  }
  EXPECT_EQ(chunk_ids(), (std::vector<std::string>{"i1", "i2", "n1"}));
  // Three calls leave one receipt: the two that removed nothing wrote none.
  EXPECT_EQ(receipts(), "mem reject:1");
}

// One row for each way a chunk can fall inside or outside the host's selection. 'under_score' has
// the host aXb.com, which an unescaped "a_b.com" pattern would match.
class ForgetOps : public testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, text, hash, model, source_host, archived, "
         "invalid_at, invalid_class) "
         "VALUES "
         "('own', 'p', 't', 'h', 'm', 'example.com', 0, NULL, NULL),"
         "('sub', 'p', 't', 'h', 'm', 'docs.eu.example.com', 0, NULL, NULL),"
         "('suffix', 'p', 't', 'h', 'm', 'badexample.com', 0, NULL, NULL),"
         "('archived', 'p', 't', 'h', 'm', 'example.com', 1, NULL, NULL),"
         "('hidden_null', 'p', 't', 'h', 'm', 'example.com', 0, '2026-01-01 00:00:00', NULL),"
         "('duplicate', 'p', 't', 'h', 'm', 'example.com', 0, '2026-01-01 00:00:00', 'duplicate'),"
         "('under_score', 'p', 't', 'h', 'm', 'aXb.com', 0, NULL, NULL);"
         "INSERT INTO memory_sources (source_key, kind, display_name, source_url) VALUES "
         "('a', 'web', 'a', 'example.com'), ('b', 'web', 'b', 'example.com/page'),"
         "('c', 'web', 'c', 'www2.example.com/x'), ('d', 'web', 'd', 'badexample.com/x');");
  }
  // Lists every chunk with invalid_at set, with "-" for a missing class, so that a class left
  // behind or wrongly cleared shows up.
  std::vector<std::string> hidden() {
    return texts(
        *db_,
        "SELECT id || ':' || IFNULL(invalid_class, '-') FROM memory_chunks WHERE invalid_at IS NOT "
        "NULL ORDER BY id");
  }
};

TEST_F(ForgetOps, HidesTheHostAndItsSubdomainsButNotAMereSuffixAndUndoRestores) {
  auto dry = forget_host_apply(*db_, false, "example.com", subdomain_pattern("example.com"), true);
  ASSERT_TRUE(dry) << dry.error().chain();
  // The fields are matched, updated and documents. 'own' and 'sub' match; 'suffix' has no dot
  // before the host, 'archived' is excluded, and the other two example.com chunks are already
  // hidden. Sources a, b and c count as documents, d does not.
  EXPECT_EQ(*dry, (ForgetHostCounts{2, 0, 3}));
  EXPECT_EQ(hidden(), (std::vector<std::string>{"duplicate:duplicate", "hidden_null:-"}));

  exec(
      *db_,
      "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k', '[]', 'x')");
  auto applied =
      forget_host_apply(*db_, false, "example.com", subdomain_pattern("example.com"), false);
  ASSERT_TRUE(applied) << applied.error().chain();
  EXPECT_EQ(*applied, (ForgetHostCounts{2, 2, 3}));
  EXPECT_EQ(hidden(), (std::vector<std::string>{"duplicate:duplicate", "hidden_null:-",
                                                "own:forgotten", "sub:forgotten"}));
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "0");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_sources"), "4");

  auto again =
      forget_host_apply(*db_, false, "example.com", subdomain_pattern("example.com"), false);
  ASSERT_TRUE(again);
  // The first run set invalid_at, so neither chunk is live any more and a repeat finds nothing to
  // hide. Documents are counted regardless.
  EXPECT_EQ(*again, (ForgetHostCounts{0, 0, 3}));

  auto undo = forget_host_apply(*db_, true, "example.com", subdomain_pattern("example.com"), false);
  ASSERT_TRUE(undo) << undo.error().chain();
  // Undo restores one more than was hidden: 'own', 'sub' and also 'hidden_null', whose missing
  // class counts as forgotten. 'duplicate' keeps its mark.
  EXPECT_EQ(*undo, (ForgetHostCounts{3, 3, 3}));
  EXPECT_EQ(hidden(), (std::vector<std::string>{"duplicate:duplicate"}));
}

TEST_F(ForgetOps, AnUnderscoreInTheHostMatchesOnlyItself) {
  exec(*db_,
       "INSERT INTO memory_chunks (id, path, text, hash, model, source_host) VALUES "
       "('real', 'p', 't', 'h', 'm', 'a_b.com')");
  auto out = forget_host_apply(*db_, false, "a_b.com", subdomain_pattern("a_b.com"), false);
  ASSERT_TRUE(out);
  // Only 'real' is hidden. A count of 2 would mean that the underscore had acted as a wildcard and
  // taken aXb.com as well.
  EXPECT_EQ(out->chunks_updated, 1);
  EXPECT_EQ(hidden(),
            (std::vector<std::string>{"duplicate:duplicate", "hidden_null:-", "real:forgotten"}));
}

}  // namespace
}  // namespace orv::memory::removal
