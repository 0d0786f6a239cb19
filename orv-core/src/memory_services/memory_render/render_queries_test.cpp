// The candidate and contradiction reads on a real memory.db, and the
// selections made from candidates.
#include "memory_render/render_queries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::render {
namespace {

using orv::testing::exec;

// Rows go into a real memory.db through `add` or raw SQL, are read back by the two loaders, and
// are compared by id, field or map. The selection tests at the end need no database and work on
// candidates built in memory. In the fixture each added chunk is dated as many minutes back as
// there are chunks already stored, so insertion order is also newest-first order and equal
// importances still sort predictably. `ids` reduces a load to its ids, which lets one assertion
// check both the filter and the order.
class RenderQueries : public orv::testing::MemoryDbTest {
 protected:
  // One chunk; NULL where an argument is empty.
  void add(const char* id, const char* text, std::optional<std::string> tag, std::optional<std::int64_t> importance,
           std::optional<std::string> project, bool pinned = false, std::string scope = "web") {
    db_->with([&](db::Connection& c) {
      auto st = c.prepare(
          "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, chunk_tag, importance, "
          "project_id, pinned, created_at) VALUES (?1, 'memory/f.md', 1, 1, ?2, 'h', 'm', ?3, ?4, ?5, ?6, ?7, "
          "datetime('now', '-' || (SELECT count(*) FROM memory_chunks) || ' minutes'))");
      // A failed ASSERT leaves just this lambda, not the calling test, which then goes on without
      // the row.
      ASSERT_TRUE(st);
      ASSERT_TRUE(st->bind_all(std::string(id), std::string(text), scope, tag, importance, project,
                               std::int64_t{pinned ? 1 : 0}));
      ASSERT_TRUE(st->step());
    });
  }
  std::vector<std::string> ids(const std::optional<std::string>& project) {
    auto rows = load_candidates(*db_, project);
    // EXPECT does not stop the function, so the check of `rows` below keeps a failed load from
    // being dereferenced.
    EXPECT_TRUE(rows) << rows.error().chain();
    std::vector<std::string> out;
    if (rows) {
      for (const auto& r : *rows) out.push_back(r.id);
    }
    return out;
  }
};

TEST_F(RenderQueries, CandidatesQualifyAndSortAsTheRenderingNeeds) {
  add("pin-b", "pinned fact of project B", std::nullopt, std::nullopt, "B", true);
  add("g-9", "global important fact", std::nullopt, 9, std::nullopt);
  add("a-7", "project A fact", std::nullopt, 7, "A");
  add("b-9", "project B fact", std::nullopt, 9, "B");
  add("g-gotcha", "durable tag without importance", "GOTCHA", std::nullopt, std::nullopt);
  add("g-note", "plain note", "NOTE", std::nullopt, std::nullopt);
  // The tag list is compared case-sensitively, so "pref" does not qualify a fact that has no
  // importance.
  add("g-lower", "tag in lower case", "pref", std::nullopt, std::nullopt);
  add("g-6", "not important enough", std::nullopt, 6, std::nullopt);
  // LIKE ignores ASCII case, so the upper-case scope is still left out; "[superseded]" below is
  // caught the same way.
  add("imp", "imported", std::nullopt, 9, std::nullopt, false, "IMPORT:chatgpt");
  add("cap", "captured", std::nullopt, 9, std::nullopt, false, "capture:ide:cursor");
  add("sup", "old value [superseded]", std::nullopt, 9, std::nullopt);
  add("arch", "archived", std::nullopt, 9, std::nullopt);
  add("hid", "hidden", std::nullopt, 9, std::nullopt);
  exec(*db_, "UPDATE memory_chunks SET archived = 1 WHERE id = 'arch';"
             "UPDATE memory_chunks SET invalid_at = datetime('now') WHERE id = 'hid'");

  EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"pin-b", "g-9", "g-gotcha"}));
  // "a-7" comes before "g-9" despite its lower importance because the project is compared first.
  // "pin-b" leads both although it belongs to B and has no importance: a pin passes the project
  // and importance filters and sorts first.
  EXPECT_EQ(ids("A"), (std::vector<std::string>{"pin-b", "a-7", "g-9", "g-gotcha"}));
  EXPECT_EQ(ids("B"), (std::vector<std::string>{"pin-b", "b-9", "g-9", "g-gotcha"}));
}

TEST_F(RenderQueries, CandidateFieldsAndUnreadableRows) {
  add("a", "fact a", "DECISION", 8, "A", true);
  add("b", "fact b", std::nullopt, std::nullopt, std::nullopt, true);
  add("real", "importance as a real", std::nullopt, 9, std::nullopt);
  // 7.5 satisfies `importance >= 7` in the query but does not read as an integer, so the row is
  // dropped while loading and two of the three remain.
  exec(*db_, "UPDATE memory_chunks SET importance = 7.5 WHERE id = 'real';"
             "UPDATE memory_chunks SET valid_at = '2024-01-02 03:04:05' WHERE id = 'a'");
  auto rows = load_candidates(*db_, "A");
  ASSERT_TRUE(rows) << rows.error().chain();
  ASSERT_EQ(rows->size(), 2u);
  const RenderCandidate& a = (*rows)[0];
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.text, "fact a");
  EXPECT_EQ(a.chunk_tag, "DECISION");
  EXPECT_EQ(a.importance, 8);
  EXPECT_EQ(a.project_id, "A");
  // `valid_at` wins over `created_at`, which the fixture had set to about now.
  EXPECT_EQ(a.date, "2024-01-02 03:04:05");
  EXPECT_TRUE(a.pinned);
  const RenderCandidate& b = (*rows)[1];
  EXPECT_EQ(b.id, "b");
  EXPECT_FALSE(b.chunk_tag);
  EXPECT_FALSE(b.importance);
  EXPECT_FALSE(b.project_id);
  ASSERT_TRUE(b.date);
  // 19 is the length of "YYYY-MM-DD HH:MM:SS".
  EXPECT_EQ(b.date->size(), 19u);  // created_at
  EXPECT_LT(a.rowid, b.rowid);
}

TEST_F(RenderQueries, AtMost1200CandidatesTheMostImportantFirst) {
  // The first five of the 1205 rows get importance 7, so the limit of 1200 must cut exactly those;
  // a limit applied before sorting would let some of them through.
  exec(*db_,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1205) "
       "INSERT INTO memory_chunks (id, path, text, hash, model, importance) "
       "SELECT 'c' || i, 'f.md', 'fact ' || i, 'h', 'm', CASE WHEN i <= 5 THEN 7 ELSE 8 END FROM n");
  auto rows = load_candidates(*db_, std::nullopt);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1200u);
  for (const auto& r : *rows) EXPECT_EQ(r.importance, 8) << r.id;
}

TEST_F(RenderQueries, AMissingTableIsTheReadsError) {
  exec(*db_, "DROP TABLE memory_contradictions");
  EXPECT_FALSE(open_contradiction_notes(*db_));
  exec(*db_, "DROP TABLE memory_chunks");
  EXPECT_FALSE(load_candidates(*db_, std::nullopt));
}

TEST_F(RenderQueries, OpenContradictionsMapEachSideToTheOtherFirstTextWins) {
  // "i1" is the import side of the first row and the native side of the second. It keeps "native
  // one", and "import two" is not stored; the resolved row adds nothing.
  exec(*db_,
       "INSERT INTO memory_contradictions (native_chunk_id, import_chunk_id, native_text, import_text, status) VALUES "
       "('n1', 'i1', 'native one', 'import one', 'open'),"
       "('i1', 'i2', 'native two', 'import two', 'open'),"
       "('n3', 'i3', 'native three', 'import three', 'resolved')");
  auto notes = open_contradiction_texts(*db_);
  ASSERT_TRUE(notes) << notes.error().chain();
  EXPECT_EQ(*notes, (ContradictionMap{{"n1", "import one"}, {"i1", "native one"}, {"i2", "native two"}}));
}

RenderCandidate candidate(const char* id, std::optional<std::string> tag, std::optional<std::string> date) {
  RenderCandidate c;
  c.id = id;
  c.chunk_tag = std::move(tag);
  c.date = std::move(date);
  return c;
}

TEST(RenderSelections, BoundariesByTagInAnyCase) {
  RenderCandidate a = candidate("a", "boundary", std::nullopt);
  RenderCandidate b = candidate("b", std::nullopt, std::nullopt);
  RenderCandidate c = candidate("c", "BOUNDARY", std::nullopt);
  RenderCandidate d = candidate("d", "PREF", std::nullopt);
  const std::vector<const RenderCandidate*> all = {&a, &b, &c, &d};
  EXPECT_EQ(boundary_candidates(all), (std::vector<const RenderCandidate*>{&a, &c}));
}

TEST(RenderSelections, WhatsNewTakesTheLastSevenDaysProjectFirst) {
  const double now = *epoch_days("2025-03-10 12:00:00");
  EXPECT_DOUBLE_EQ(now - *epoch_days("2025-03-03 12:00:00"), 7.0);
  RenderCandidate edge = candidate("edge", std::nullopt, "2025-03-03 12:00:00");
  // One second past the inclusive limit tested by `edge`.
  RenderCandidate past = candidate("past", std::nullopt, "2025-03-03 11:59:59");
  RenderCandidate t_form = candidate("t", std::nullopt, "2025-03-10T11:00:00");
  RenderCandidate none = candidate("none", std::nullopt, std::nullopt);
  RenderCandidate future = candidate("future", std::nullopt, "2025-04-01 00:00:00");
  RenderCandidate proj = candidate("proj", std::nullopt, "2025-03-09 00:00:00");
  // The scores run against the expected order: `proj` at 0.1 still precedes `edge` at 0.5, since
  // the selection goes by list and not by score.
  const std::vector<ScoredCandidate> project = {{&proj, 0.1}, {&past, 0.9}};
  const std::vector<ScoredCandidate> global = {{&t_form, 0.9}, {&edge, 0.5}, {&none, 0.4}, {&future, 0.3}};
  EXPECT_EQ(select_whats_new(now, project, global),
            (std::vector<const RenderCandidate*>{&proj, &edge, &future}));
  EXPECT_FALSE(epoch_days("2025-03-10T11:00:00"));
  EXPECT_FALSE(epoch_days("yesterday"));
}

}  // namespace
}  // namespace orv::memory::render
