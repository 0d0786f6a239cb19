// `mem classify-hidden` through the built orv-core on a real memory.db: the
// classes its reasons give, a dry run, a second run writing nothing, and an
// undo that clears exactly what the run wrote, in text and JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::exec;
using testing::in_project;
using testing::one;
using testing::run_orv;
using testing::RunResult;

// A winner with a valid_at and six hidden facts: four behind the winner
// with their reasons, one whose reason differs from near_dup by a blank,
// one with no group row.
constexpr const char* kHiddenSql =
    "INSERT INTO memory_chunks (id, path, text, hash, model, valid_at, invalid_at) VALUES "
    "('win', 'MEMORY.md', 'winner', 'h', 'm', '2026-01-05 00:00:00', NULL), "
    "('dup', 'MEMORY.md', 'dup', 'h', 'm', NULL, '2026-02-01 09:00:00'), "
    "('val', 'MEMORY.md', 'val', 'h', 'm', NULL, '2026-02-01 09:00:00'), "
    "('res', 'MEMORY.md', 'res', 'h', 'm', NULL, '2026-02-01 09:00:00'), "
    "('cor', 'MEMORY.md', 'cor', 'h', 'm', NULL, '2026-02-01 09:00:00'), "
    "('blank', 'MEMORY.md', 'blank', 'h', 'm', NULL, '2026-02-01 09:00:00'), "
    "('orphan', 'MEMORY.md', 'orphan', 'h', 'm', NULL, '2026-02-01 09:00:00');"
    "CREATE TABLE IF NOT EXISTS memory_fact_groups (chunk_id TEXT PRIMARY KEY, group_id TEXT NOT NULL, "
    "is_canonical INTEGER NOT NULL DEFAULT 0, superseded_by TEXT, reason TEXT NOT NULL DEFAULT 'near_dup', "
    "created_at TEXT DEFAULT (datetime('now')));"
    "INSERT INTO memory_fact_groups (chunk_id, group_id, is_canonical, superseded_by, reason) VALUES "
    "('win', 'win', 1, NULL, 'near_dup'), ('dup', 'win', 0, 'win', 'near_dup'), "
    "('val', 'win', 0, 'win', 'reconcile: value update'), ('res', 'win', 0, 'win', 'resolution:c7'), "
    "('cor', 'win', 0, 'win', 'correction'), ('blank', 'win', 0, 'win', 'near_dup ');"
    "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k', '[]', '2999-01-01 00:00:00')";

// Gives each test its own project with the rows above in memory.db. The fixture keeps its handle
// open while the command runs as a separate process on the same file, so the reads after a run see
// what that process has committed.
class MemClassifyHidden : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Database::new_memory((project_.path() / "memory.db").string());
    // A fatal failure in SetUp keeps the test body from running, so the tests can use db_ without
    // checking it.
    ASSERT_TRUE(db) << db.error().chain();
    db_ = *db;
    exec(*db_, kHiddenSql);
  }
  RunResult classify(std::vector<std::string> flags) {
    std::vector<std::string> args{"mem", "classify-hidden"};
    args.insert(args.end(), flags.begin(), flags.end());
    return run_orv(args, in_project(project_.path()));
  }
  // "id=class@superseded_at" of every chunk, by id.
  std::string classes() {
    // Both COALESCE calls are needed: in SQLite joining text with NULL gives NULL, and
    // group_concat leaves NULL out, so a chunk without class or date would vanish from the list
    // instead of showing a dash.
    return one(*db_,
               "SELECT group_concat(id || '=' || COALESCE(invalid_class, '-') || '@' || COALESCE(superseded_at, '-'), "
               "' ') FROM (SELECT * FROM memory_chunks ORDER BY id)");
  }
  // The hiding times of all chunks in id order, with a dash for the visible winner. Taken before
  // and after a run, they show that classifying leaves invalid_at alone.
  std::string hidden_at() {
    return one(*db_, "SELECT group_concat(COALESCE(invalid_at, '-'), ',') FROM (SELECT * FROM memory_chunks ORDER BY id)");
  }
  // Declared before db_, because members are destroyed in reverse order: the database handle is
  // released before the folder object goes.
  testing::TempDir project_;
  db::DatabasePtr db_;
};

TEST_F(MemClassifyHidden, DryRunThenRunThenNothingLeft) {
  const std::string before = classes();
  const std::string stamps = hidden_at();
  // The counts follow from the reasons: dup is the duplicate, val and blank are replaced, res and
  // cor are wrong, and orphan has no group row. The blank at the end of "near_dup " is enough to
  // make that fact replaced and not a duplicate.
  RunResult dry = classify({"--dry-run"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "dry run: hidden note(s) by class — duplicate 1, replaced 2, wrong 2 (stays hidden), no group row 1 "
            "(stays hidden)\n");
  EXPECT_EQ(classes(), before);
  // The cached row is still there after the dry run, while the real run below empties the table.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_cache"), "1");

  RunResult run = classify({});
  EXPECT_EQ(run.code, 0) << run.err;
  // Five rows are 1 + 2 + 2; orphan is counted but not written, since no reason is known for it.
  EXPECT_EQ(run.out,
            "classified hidden note(s) by class — duplicate 1, replaced 2, wrong 2 (stays hidden), no group row 1 "
            "(stays hidden)\n"
            "wrote 5 row(s); `invalid_at` untouched; undo with `orv-core mem classify-hidden --undo`\n");
  // Only replaced facts get a date, and it is the valid_at of the winner, 2026-01-05, not the day
  // they were hidden, 2026-02-01.
  EXPECT_EQ(classes(),
            "blank=replaced@2026-01-05 00:00:00 cor=wrong@- dup=duplicate@- orphan=-@- res=wrong@- "
            "val=replaced@2026-01-05 00:00:00 win=-@-");
  EXPECT_EQ(hidden_at(), stamps);
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_cache"), "0");

  // Facts that already have a class are not counted again, so the three classes drop to 0. orphan
  // still has none and is reported in each run.
  RunResult again = classify({"--json"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out,
            R"({"dry_run":false,"duplicate":0,"replaced":0,"wrong":0,"no_group_row":1,"written":0})"
            "\n");
}

TEST_F(MemClassifyHidden, UndoClearsWhatTheRunWroteAndNothingElse) {
  // Undo with no run before it is not an error; it clears nothing and exits with 0.
  RunResult nothing = classify({"--undo"});
  EXPECT_EQ(nothing.code, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "cleared the class and date on 0 note(s) this command had written; nothing else changed\n");

  const std::string before = classes();
  RunResult run = classify({"--json"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            R"({"dry_run":false,"duplicate":1,"replaced":2,"wrong":2,"no_group_row":1,"written":5})"
            "\n");
  // Later, another command re-classes one written fact and classes the
  // fact that had no group row.
  exec(*db_,
       "UPDATE memory_chunks SET invalid_class = 'wrong', superseded_at = NULL WHERE id = 'val';"
       "UPDATE memory_chunks SET invalid_class = 'forgotten' WHERE id = 'orphan'");

  RunResult undo = classify({"--undo", "--json"});
  EXPECT_EQ(undo.code, 0) << undo.err;
  // Four of the five written rows are cleared. val is left out because its class is now wrong, no
  // longer the replaced that the run wrote.
  EXPECT_EQ(undo.out, R"({"cleared":4,"ok":true,"undo":true})"
                      "\n");
  // orphan keeps forgotten, since the run never wrote to it, and val keeps its later class.
  EXPECT_EQ(classes(), "blank=-@- cor=-@- dup=-@- orphan=forgotten@- res=-@- val=wrong@- win=-@-");
  // The record of what the run wrote is emptied completely, including the entry for val, although
  // val itself was not cleared.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_class_backfill"), "0");
  // Undo does not restore the state from before the run here, because the two later changes to val
  // and orphan remain.
  EXPECT_NE(before, classes());
}

}  // namespace
}  // namespace orv
