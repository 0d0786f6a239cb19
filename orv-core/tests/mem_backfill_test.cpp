// `mem backfill-event-time`, `mem backfill-tags` and `mem reindex-refs`
// through the built orv-core in a temporary project with a real memory.db
// and project files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::exec;
using testing::in_project;
using testing::one;
using testing::run_orv;
using testing::RunOptions;
using testing::RunResult;
using testing::texts;

class MemBackfill : public ::testing::Test {
 protected:
  fs::path root() const { return project_.path(); }
  fs::path memory_db() const { return root() / "memory.db"; }
  fs::path ws() const { return root() / ".orv" / "workspace"; }

  // Opens through the schema, so the first call also creates the tables. A failed assertion here
  // returns only from this helper, which is why the tests wrap their calls in
  // ASSERT_NO_FATAL_FAILURE.
  void memory(const std::string& sql) {
    auto db = db::Database::new_memory(memory_db().string());
    ASSERT_TRUE(db) << db.error().chain();
    exec(**db, sql);
  }
  // Read without the schema work, so a check sees the file as the command left it.
  std::vector<std::string> rows(const std::string& sql) {
    auto db = testing::open_core(memory_db());
    return texts(*db, sql);
  }

  RunResult mem(std::vector<std::string> args) {
    args.insert(args.begin(), "mem");
    RunOptions options = in_project(root());
    // Dates in file names are local midnights: pinned to UTC here.
    options.env.emplace_back("TZ", "UTC");
    return run_orv(args, options);
  }
  // For runs that must succeed: a non-zero exit is reported with its error text, and the test goes
  // on to compare the output.
  std::string out(std::vector<std::string> args) {
    RunResult r = mem(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }

  testing::TempDir project_;
};

// Values are pasted in without escaping, so they must hold no single quote. valid_at is a piece of
// SQL: NULL, or a date that brings its own quotes.
std::string chunk_row(const std::string& id, const std::string& path, const std::string& text,
                      const std::string& valid_at = "NULL") {
  return fmt::format("('{}', '{}', 1, 1, '{}', 'h', 'm', {})", id, path, text, valid_at);
}
constexpr const char* kInsert =
    "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, valid_at) "
    "VALUES ";

// ---- backfill-event-time ----

TEST_F(MemBackfill, EventTimeDatesOncePreviewsWithoutWritingAndForceRederives) {
  ASSERT_NO_FATAL_FAILURE(
      memory(std::string(kInsert) + chunk_row("d1", "memory/2026-01-05.md", "a") + "," +
             chunk_row("d2", "memory/2026-01-05.md", "b") + "," +
             chunk_row("x1", "memory/imports/claude/extracted-2025-11.md", "c") + "," +
             // No date in the name and no file: no derivable date.
             chunk_row("g1", "memory/gone.md", "d") + "," +
             // Already dated: left alone unless forced.
             chunk_row("k1", "memory/2024-03-02.md", "e", "'2020-01-01 00:00:00'")));
  // Joining text with NULL gives NULL in SQL, so ifnull is needed for an undated chunk to show up
  // as a readable row.
  const std::string valid_at =
      "SELECT id || '=' || ifnull(valid_at, 'NULL') FROM memory_chunks ORDER BY id";
  const auto before = rows(valid_at);

  // This is g1 alone. k1 has a date already and appears in no count without --force, leaving d1,
  // d2 and x1: 2 files and 3 chunks.
  const std::string undated =
      "[backfill-event-time] 1 file(s) had no derivable date (1 chunk(s) keep valid_at NULL → "
      "ranked by "
      "created_at, unchanged)\n";
  // A file is listed once with its chunk count, so d1 and d2 share a line. A name that gives only
  // year and month is dated to the first of that month: 2025-11 becomes 2025-11-01.
  const std::string listed =
      "  memory/2026-01-05.md → 2026-01-05 00:00:00 (2 chunk(s))\n"
      "  memory/imports/claude/extracted-2025-11.md → 2025-11-01 00:00:00 (1 chunk(s))\n";
  EXPECT_EQ(out({"backfill-event-time", "--dry-run"}),
            "[backfill-event-time] (dry-run) 2 file(s) dated → 3 chunk(s)\n" + undated + listed +
                "[backfill-event-time] nothing written — re-run without --dry-run to apply\n");
  // The preview prints the same counts and list as the real run, so only the stored rows can tell
  // whether it wrote anything.
  EXPECT_EQ(rows(valid_at), before);

  EXPECT_EQ(out({"backfill-event-time"}),
            "[backfill-event-time] 2 file(s) dated → 3 chunk(s)\n" + undated + listed);
  const auto dated = rows(valid_at);
  EXPECT_EQ(dated,
            (std::vector<std::string>{"d1=2026-01-05 00:00:00", "d2=2026-01-05 00:00:00", "g1=NULL",
                                      "k1=2020-01-01 00:00:00", "x1=2025-11-01 00:00:00"}));

  // The second run finds nothing left to date and changes nothing.
  EXPECT_EQ(out({"backfill-event-time"}),
            "[backfill-event-time] 0 file(s) dated → 0 chunk(s)\n" + undated);
  EXPECT_EQ(rows(valid_at), dated);

  // --force takes every path and all its chunks again.
  const std::string forced = out({"backfill-event-time", "--force"});
  // k1 now joins in, raising 2 files and 3 chunks to 3 and 4. Only the first line is compared,
  // since the list follows it.
  EXPECT_TRUE(forced.starts_with("[backfill-event-time] 3 file(s) dated → 4 chunk(s)\n")) << forced;
  // The stored 2020 date gives way to the one in the file name.
  EXPECT_EQ(rows("SELECT valid_at FROM memory_chunks WHERE id = 'k1'"),
            (std::vector<std::string>{"2024-03-02 00:00:00"}));
}

TEST_F(MemBackfill, EventTimeListsTheFirstEightDatedPathsAndCountsThemAll) {
  std::string sql = kInsert;
  // The day is padded to two digits, so the paths sort in the order of the days, as the expected
  // list has them.
  for (int day = 1; day <= 10; ++day)
    sql += (day > 1 ? "," : "") +
           chunk_row(fmt::format("c{}", day), fmt::format("memory/2026-02-{:02}.md", day), "t");
  ASSERT_NO_FATAL_FAILURE(memory(sql));
  std::string want = "[backfill-event-time] (dry-run) 10 file(s) dated → 10 chunk(s)\n";
  // Days 9 and 10 are missing from the list but counted in the heading. As each path has a date,
  // the line about files without one is not expected either.
  for (int day = 1; day <= 8; ++day)
    want += fmt::format("  memory/2026-02-{0:02}.md → 2026-02-{0:02} 00:00:00 (1 chunk(s))\n", day);
  want += "[backfill-event-time] nothing written — re-run without --dry-run to apply\n";
  EXPECT_EQ(out({"backfill-event-time", "--dry-run"}), want);
}

// ---- backfill-tags ----

constexpr const char* kTriggerSql =
    "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'memory_chunks_au'";
constexpr const char* kTags =
    "SELECT id || '=' || ifnull(chunk_tag, 'NULL') FROM memory_chunks ORDER BY id";

// The rows cover the cases of the prefix: after a dash or at the start, in upper or lower case, a
// [BUG] that is stored as ISSUE, a line with no tag, and a stored tag that disagrees with its
// text.
TEST_F(MemBackfill, TagsDryRunCountsAndWritesNothingThenApplyWritesAndKeepsTheIndexFed) {
  ASSERT_NO_FATAL_FAILURE(
      memory("INSERT INTO memory_chunks (id, path, text, hash, model, chunk_tag) VALUES "
             "('a', 'memory/x.md', '- [DECISION] use sqlite for the store', 'h', 'm', NULL),"
             "('b', 'memory/x.md', '[decision] keep one writer', 'h', 'm', NULL),"
             "('c', 'memory/x.md', '- [BUG] the sync crashes on empty files', 'h', 'm', NULL),"
             "('d', 'memory/x.md', 'a line without any tag', 'h', 'm', NULL),"
             "('e', 'memory/x.md', '- [PREF] tabs', 'h', 'm', 'GOTCHA')"));
  const auto tags_before = rows(kTags);
  const auto trigger_before = rows(kTriggerSql);
  // Exactly one trigger must exist at the start; otherwise the later comparisons could find two
  // empty lists equal and prove nothing.
  ASSERT_EQ(trigger_before.size(), 1u);

  // The counts add up to the total: 1 already tagged, 3 to tag and 1 to skip make 5. The lines per
  // tag cover only the 3: a and b under DECISION, c under ISSUE.
  const std::string counts =
      "[backfill-tags] total_chunks=5 already_tagged=1\n"
      "[backfill-tags] would_tag=3 would_skip=1 (no recognizable [TAG] prefix)\n"
      "  [DECISION] -> 2\n"
      "  [ISSUE] -> 1\n";
  // Without --apply the command only previews, so leaving the option out must change neither the
  // tags nor the trigger.
  EXPECT_EQ(out({"backfill-tags"}),
            "[backfill-tags] mode=DRY-RUN\n" + counts +
                "[backfill-tags] dry-run: pass --apply to write changes.\n");
  EXPECT_EQ(rows(kTags), tags_before);
  EXPECT_EQ(rows(kTriggerSql), trigger_before);

  EXPECT_EQ(out({"backfill-tags", "--apply"}),
            "[backfill-tags] mode=APPLY\n" + counts + "[backfill-tags] wrote 3 rows\n");
  // e keeps GOTCHA although its text starts with [PREF]: a stored tag is never derived again here.
  EXPECT_EQ(rows(kTags), (std::vector<std::string>{"a=DECISION", "b=DECISION", "c=ISSUE", "d=NULL",
                                                   "e=GOTCHA"}));
  // The trigger is back as it was, and a later text change reaches the index.
  EXPECT_EQ(rows(kTriggerSql), trigger_before);
  auto db = testing::open_core(memory_db());
  exec(*db, "UPDATE memory_chunks SET text = 'a line about zebrafish' WHERE id = 'd'");
  // The new word can be found only if the trigger passed the update on to the full-text index.
  // Having the right trigger text in the schema would not show that it works.
  EXPECT_EQ(one(*db, "SELECT count(*) FROM memory_fts WHERE memory_fts MATCH 'zebrafish'"), "1");
  // With rank 1, FTS5 also compares the index with the table it draws its text from, and the
  // statement fails if they differ.
  exec(*db, "INSERT INTO memory_fts(memory_fts, rank) VALUES ('integrity-check', 1)");

  // Nothing left untagged but the tagless line: the counts are 0 and no tag line.
  EXPECT_EQ(out({"backfill-tags", "--apply"}),
            "[backfill-tags] mode=APPLY\n"
            "[backfill-tags] total_chunks=5 already_tagged=4\n"
            "[backfill-tags] would_tag=0 would_skip=1 (no recognizable [TAG] prefix)\n"
            "[backfill-tags] wrote 0 rows\n");
}

// ---- reindex-refs ----

TEST_F(MemBackfill, ReindexRefsOnAnEmptyStoreReportsZero) {
  // Hides the fixture's root() within this test: the command reports the workspace folder, not the
  // project folder.
  const std::string root = ws().string();
  EXPECT_EQ(
      out({"reindex-refs"}),
      fmt::format(
          "Reindexed refs across 0 chunks — 0 refs extracted, 0 resolved (workspace_root={})\n",
          root));
  // Compared as parsed JSON, so the order of the keys and the spacing do not matter here.
  EXPECT_EQ(json::parse(out({"reindex-refs", "--json"})), (json{{"chunks_processed", 0},
                                                                {"refs_extracted", 0},
                                                                {"refs_resolved", 0},
                                                                {"workspace_root", root}}));
  EXPECT_EQ(rows("SELECT count(*) FROM memory_refs"), (std::vector<std::string>{"0"}));
}

TEST_F(MemBackfill, ReindexRefsReplacesEveryReferenceWithTargetsOfTheProjectNow) {
  project_.write("src/app/main.rs", "fn main() {}\n");
  // r1 cites one file that exists and one that does not. r2 cites nothing but owns a stored
  // reference, which a rebuild that visited only chunks with citations would leave behind.
  ASSERT_NO_FATAL_FAILURE(
      memory("INSERT INTO memory_chunks (id, path, text, hash, model) VALUES "
             "('r1', 'memory/x.md', 'the bug is in src/app/main.rs:42, not in src/app/gone.rs:7', "
             "'h', 'm'),"
             "('r2', 'memory/x.md', 'no citation here', 'h', 'm');"
             // A row the old resolver wrote: gone after the rebuild.
             "INSERT INTO memory_refs (chunk_id, kind, raw, target, offset) VALUES ('r2', 'plan', "
             "'PLAN-OLD.md', NULL, 3)"));
  const json answer = json::parse(out({"reindex-refs", "--json"}));
  // r2 counts as processed although it yields no reference.
  EXPECT_EQ(answer["chunks_processed"], 2);
  EXPECT_EQ(answer["refs_extracted"], 2);
  EXPECT_EQ(answer["refs_resolved"], 1);
  // A citation whose file is missing is kept with a NULL target, not dropped. Since all rows are
  // read, the stale PLAN-OLD.md row would show up here if it had survived.
  EXPECT_EQ(rows("SELECT chunk_id || '|' || kind || '|' || raw || '|' || ifnull(target, 'NULL') "
                 "FROM memory_refs "
                 "ORDER BY offset"),
            (std::vector<std::string>{"r1|source|src/app/main.rs:42|src/app/main.rs:42",
                                      "r1|source|src/app/gone.rs:7|NULL"}));
  // Indented by two blanks a level.
  EXPECT_TRUE(out({"reindex-refs", "--json"}).starts_with("{\n  \"chunks_processed\": 2,\n"));
}

}  // namespace
}  // namespace orv
