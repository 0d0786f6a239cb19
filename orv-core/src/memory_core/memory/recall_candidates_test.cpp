/*
 * Runs recall_candidates against a memory database seeded with one chunk per filtering rule:
 * superseded texts, invalidated rows, archived and pinned rows, and rows with differing dates. A
 * helper turns a list of ids into hits whose scores fall from 0.99, so a test can tell which hit a
 * candidate came from. The tests check which chunks survive and in what order, then how hit and
 * row fields are combined, and finally the empty and failing calls. The base fixture must be set
 * up before the rows go in, since it provides the connection.
 */
#include "memory/recall_candidates.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "sqlite/sqlite.h"
#include "support/memory_db.h"

namespace orv::memory::search {
namespace {

class RecallCandidatesTest : public orv::testing::MemoryConnTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp would only return from that function; the wrapper stops
    // here too, before the insert runs.
    ASSERT_NO_FATAL_FAILURE(MemoryConnTest::SetUp());
    // id, text, archived, pinned, invalid_at, invalid_class, valid_at, created_at, project
    auto r = conn_.execute_batch(R"(
      INSERT INTO memory_chunks (id, path, text, hash, model, archived, pinned, invalid_at, invalid_class,
                                 valid_at, created_at, chunk_tag, project_id) VALUES
        ('plain',    'notes.md', 'hello',               'h', 'm', 0, 0, NULL, NULL, NULL, '2026-01-01 00:00:00', 'fact', 'p1'),
        ('sup1',     'notes.md', '[SUPERSEDED] old',    'h', 'm', 0, 0, NULL, NULL, NULL, '2026-01-01 00:00:00', NULL, NULL),
        ('sup2',     'notes.md', '- [SUPERSEDED] old',  'h', 'm', 0, 1, NULL, NULL, NULL, '2026-01-01 00:00:00', NULL, NULL),
        ('sup3',     'notes.md', 'was [SUPERSEDED]',    'h', 'm', 0, 0, NULL, NULL, NULL, '2026-01-01 00:00:00', NULL, NULL),
        ('dup',      'notes.md', 'twice',               'h', 'm', 0, 0, '2026-01-02', 'duplicate', NULL, '2026-01-01 00:00:00', NULL, NULL),
        ('repl',     'notes.md', 'newer elsewhere',     'h', 'm', 0, 0, '2026-01-02', 'replaced', NULL, '2026-01-01 00:00:00', NULL, NULL),
        ('wrong',    'notes.md', 'was wrong',           'h', 'm', 0, 0, '2026-01-02', 'contradicted', NULL, '2026-01-01 00:00:00', NULL, NULL),
        ('arch',     'old.md',   'archived',            'h', 'm', 1, 0, NULL, NULL, NULL, '2026-01-01 00:00:00', NULL, NULL),
        ('arch_pin', 'old.md',   'archived but pinned', 'h', 'm', 1, 1, NULL, NULL, NULL, '2026-01-01 00:00:00', NULL, NULL),
        ('nodate',   'notes.md', 'no dates',            'h', 'm', 0, 0, NULL, NULL, NULL, NULL, NULL, NULL),
        ('valid',    'notes.md', 'dated',               'h', 'm', 0, 0, NULL, NULL, '2026-02-01 00:00:00', '2025-01-01 00:00:00', NULL, NULL);
    )");
    ASSERT_TRUE(r) << r.error().chain();
  }

  std::vector<VectorHit> hits(std::initializer_list<const char*> ids) {
    std::vector<VectorHit> out;
    double score = 1.0;
    // Elements of a braced list are evaluated left to right, so the score is lowered before the
    // vector reads it. The first hit gets score 0.99 and vector {0.99, 0.5}, the second 0.98 and
    // {0.98, 0.5}.
    for (const char* id : ids) out.push_back({id, score -= 0.01, {static_cast<float>(score), 0.5f}});
    return out;
  }
};

TEST_F(RecallCandidatesTest, KeepsRecallableChunksInHitOrder) {
  // The ids are in no sorted order, so a result in table or key order would fail. "missing" has no
  // row and "plain" appears twice; neither may leave a gap or a second candidate.
  const auto all = hits({"wrong", "valid", "arch", "plain", "sup1", "missing", "dup", "plain", "sup2", "sup3",
                         "arch_pin", "repl", "nodate"});
  const struct {
    bool include_archived;
    std::vector<std::string> ids;
  } cases[] = {
      {false, {"valid", "plain", "dup", "sup3", "arch_pin", "repl", "nodate"}},
      {true, {"valid", "arch", "plain", "dup", "sup3", "arch_pin", "repl", "nodate"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.include_archived);
    auto got = recall_candidates(conn_, all, c.include_archived);
    ASSERT_TRUE(got) << got.error().chain();
    std::vector<std::string> ids;
    for (const auto& v : *got) ids.push_back(v.chunk_id);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(RecallCandidatesTest, CarriesTheHitAndTheRow) {
  auto got = recall_candidates(conn_, hits({"plain", "plain", "nodate", "valid", "arch_pin"}), false);
  ASSERT_TRUE(got) << got.error().chain();
  // Five hits give four candidates, since the second "plain" adds none; the indexes below rely on
  // this.
  ASSERT_EQ(got->size(), 4u);
  const VectorCandidate& plain = (*got)[0];
  EXPECT_EQ(plain.path, "notes.md");
  EXPECT_EQ(plain.text, "hello");
  EXPECT_DOUBLE_EQ(plain.score, 0.99);  // the first hit's, not the second's
  EXPECT_EQ(plain.vector, (std::vector<float>{0.99f, 0.5f}));
  // The seeding insert names no scope, so this is a value the database fills in.
  EXPECT_EQ(plain.scope, "web");
  EXPECT_EQ(plain.chunk_tag, "fact");
  EXPECT_EQ(plain.created_at, "2026-01-01 00:00:00");
  EXPECT_EQ(plain.project_id, "p1");
  EXPECT_FALSE(plain.pinned);
  EXPECT_GT(plain.recency_days, 300.0);

  const VectorCandidate& nodate = (*got)[1];
  // Exact comparison works because the fallback is a constant, not a difference between dates.
  EXPECT_EQ(nodate.recency_days, 3650.0);
  EXPECT_EQ(nodate.created_at, std::nullopt);
  EXPECT_EQ(nodate.chunk_tag, std::nullopt);
  EXPECT_EQ(nodate.project_id, std::nullopt);
  EXPECT_EQ((*got)[2].created_at, "2026-02-01 00:00:00");  // valid_at over created_at
  EXPECT_TRUE((*got)[3].pinned);
}

TEST_F(RecallCandidatesTest, NoHitsNeverTouchTheDatabaseAndErrorsAreReturned) {
  // This connection has no database open, so success here shows that an empty hit list returns
  // before any statement is prepared.
  sqlite::Connection closed;
  auto none = recall_candidates(closed, {}, false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Without the table the statement cannot be prepared, and that error reaches the caller instead
  // of an empty list.
  ASSERT_TRUE(conn_.execute_batch("DROP TABLE memory_chunks"));
  EXPECT_FALSE(recall_candidates(conn_, hits({"plain"}), false));
}

}  // namespace
}  // namespace orv::memory::search
