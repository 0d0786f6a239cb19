// The board.db format and its migration runner, on real files in a
// temporary folder: what each version admits and refuses, what the runner
// applies for each option, and what survives the rebuild of `tasks`.
#include "board/migrations.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board/schema_scripts.h"
#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::board::migrate {
namespace {

namespace fs = std::filesystem;
using testing::exec;
using testing::one;
using testing::texts;
using testing::TempDir;

using Versions = std::vector<std::string>;

class BoardMigrations : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "board.db"; }

  BoardMigrationReport run(BoardMigrateOptions options) {
    auto r = run_migrations(file(), options);
    EXPECT_TRUE(r) << r.error().chain();
    return r ? *r : BoardMigrationReport{};
  }
  BoardMigrationReport init_to(std::optional<std::string> to = std::nullopt) {
    return run({.init = true, .status_only = false, .to = std::move(to)});
  }

  // A connection as a writer of the file has one: foreign keys as asked and
  // trusted_schema on (the full-text triggers write a virtual table).
  db::DatabasePtr open(bool foreign_keys = true) const {
    auto db = testing::open_core(file(), foreign_keys);
    exec(*db, "PRAGMA trusted_schema = ON");
    return db;
  }

  // The error of `sql`, or "ok" when it succeeded.
  static std::string outcome(db::Database& db, std::string_view sql) {
    return db.with([&](db::Connection& c) -> std::string {
      auto s = c.execute_batch(sql);
      return s ? "ok" : s.error().message();
    });
  }

  TempDir dir_;
};

TEST_F(BoardMigrations, AFreshFileHoldsTheSeedsAndThreeVersions) {
  BoardMigrationReport r = init_to();
  EXPECT_EQ(r.board_db_path, file().string());
  EXPECT_EQ(r.newly_applied, (Versions{"001", "002", "003"}));
  EXPECT_EQ(r.applied, (Versions{"001", "002", "003"}));
  EXPECT_EQ(r.schema_version, "003");
  EXPECT_EQ(r.dangling_rows, 0u);

  auto db = open();
  EXPECT_EQ(texts(*db, "SELECT id || '|' || display_name || '|' || is_current FROM boards"),
            (Versions{"default|Default|1"}));
  EXPECT_EQ(texts(*db, "SELECT key FROM board_metadata"), (Versions{"install_at"}));
  EXPECT_EQ(one(*db, "SELECT value GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T"
                     "[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' FROM board_metadata"),
            "1");
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM tasks"), "0");
  EXPECT_EQ(texts(*db, "SELECT version FROM schema_version ORDER BY version"),
            (Versions{"001", "002", "003"}));
  EXPECT_EQ(one(*db, "PRAGMA journal_mode"), "wal");
  // The column order is part of the format: 39 columns, id first, source_channel last.
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM pragma_table_info('tasks')"), "39");
  EXPECT_EQ(one(*db, "SELECT name FROM pragma_table_info('tasks') WHERE cid = 0"), "id");
  EXPECT_EQ(one(*db, "SELECT name FROM pragma_table_info('tasks') WHERE cid = 11"), "workspace");
  EXPECT_EQ(one(*db, "SELECT name FROM pragma_table_info('tasks') WHERE cid = 38"), "source_channel");
  EXPECT_EQ(texts(*db, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
            (Versions{"tasks_fts_delete", "tasks_fts_insert", "tasks_fts_update"}));
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"),
            "24");
}

// What each version admits: a row per statement, with the answer at 002
// and at 003 ("ok" or the start of SQLite's refusal).
TEST_F(BoardMigrations, EachVersionAdmitsAndRefusesItsRows) {
  struct Case {
    const char* what;
    const char* sql;
    const char* at_002;
    const char* at_003;
  };
  const std::array<Case, 16> cases{{
      {"plan status", "INSERT INTO tasks (id, title, status) VALUES ('t_p', 'p', 'plan')",
       "CHECK constraint failed", "ok"},
      {"unknown status", "INSERT INTO tasks (id, title, status) VALUES ('t_u', 'u', 'doing')",
       "CHECK constraint failed", "CHECK constraint failed"},
      {"pending_approval status",
       "INSERT INTO tasks (id, title, status) VALUES ('t_a', 'a', 'pending_approval')", "ok", "ok"},
      {"dir: absolute workspace",
       "INSERT INTO tasks (id, title, workspace) VALUES ('t_d', 'd', 'dir:/home/x/repo')", "ok", "ok"},
      {"dir: relative workspace",
       "INSERT INTO tasks (id, title, workspace) VALUES ('t_r', 'r', 'dir:repo')",
       "CHECK constraint failed", "CHECK constraint failed"},
      {"worktree workspace",
       "INSERT INTO tasks (id, title, workspace) VALUES ('t_w', 'w', 'worktree')", "ok", "ok"},
      {"other workspace", "INSERT INTO tasks (id, title, workspace) VALUES ('t_o', 'o', 'home')",
       "CHECK constraint failed", "CHECK constraint failed"},
      {"self-link", "INSERT INTO task_links (parent_id, child_id) VALUES ('t_1', 't_1')",
       "CHECK constraint failed", "CHECK constraint failed"},
      {"the same link twice",
       "INSERT INTO task_links (parent_id, child_id) VALUES ('t_1', 't_2');"
       "INSERT INTO task_links (parent_id, child_id) VALUES ('t_1', 't_2')",
       "UNIQUE constraint failed", "UNIQUE constraint failed"},
      {"a link to an unknown task",
       "INSERT INTO task_links (parent_id, child_id) VALUES ('t_1', 't_none')",
       "FOREIGN KEY constraint failed", "FOREIGN KEY constraint failed"},
      {"one idempotency key twice on a board",
       "INSERT INTO tasks (id, title, idempotency_key) VALUES ('t_k1', 'k', 'hook-1');"
       "INSERT INTO tasks (id, title, idempotency_key) VALUES ('t_k2', 'k', 'hook-1')",
       "UNIQUE constraint failed", "UNIQUE constraint failed"},
      {"one idempotency key on two boards",
       "INSERT INTO boards (id, display_name) VALUES ('b2', 'Two');"
       "INSERT INTO tasks (id, title, idempotency_key) VALUES ('t_k1', 'k', 'hook-1');"
       "INSERT INTO tasks (id, board_id, title, idempotency_key) VALUES ('t_k2', 'b2', 'k', 'hook-1')",
       "ok", "ok"},
      {"null idempotency keys",
       "INSERT INTO tasks (id, title) VALUES ('t_n1', 'n'); INSERT INTO tasks (id, title) VALUES ('t_n2', 'n')",
       "ok", "ok"},
      {"empty stages", "INSERT INTO board_templates (id, name, stages_json) VALUES ('tmpl_1', 'x', '[]')",
       "CHECK constraint failed", "CHECK constraint failed"},
      {"one stage",
       "INSERT INTO board_templates (id, name, stages_json) VALUES ('tmpl_1', 'x', '[{\"key\":\"a\"}]')",
       "ok", "ok"},
      {"unknown run outcome",
       "INSERT INTO task_runs (id, task_id, attempt_no, outcome) VALUES ('r_1', 't_1', 1, 'lost')",
       "CHECK constraint failed", "CHECK constraint failed"},
  }};
  for (const char* version : {"002", "003"}) {
    for (const Case& c : cases) {
      TempDir dir;
      auto r = run_migrations(dir.path() / "board.db", {.init = true, .status_only = false, .to = version});
      ASSERT_TRUE(r) << r.error().chain();
      auto db = testing::open_core(dir.path() / "board.db");
      exec(*db, "PRAGMA trusted_schema = ON;"
                "INSERT INTO tasks (id, title) VALUES ('t_1', 'one'), ('t_2', 'two')");
      const std::string expected = std::string(version) == "002" ? c.at_002 : c.at_003;
      const std::string got = outcome(*db, c.sql);
      EXPECT_TRUE(got.starts_with(expected)) << c.what << " at " << version << ": " << got;
    }
  }
}

// The index holds one row per task, replaced when the title or body
// changes and left alone by other updates.
TEST_F(BoardMigrations, TheFullTextIndexFollowsTitleAndBody) {
  init_to();
  auto db = open();
  const auto index = [&] {
    return texts(*db, "SELECT task_id || '|' || title || '|' || body || '|' || rowid FROM tasks_fts ORDER BY rowid");
  };
  exec(*db, "INSERT INTO tasks (id, title) VALUES ('t_1', 'alpha')");
  const Versions first = index();
  EXPECT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].starts_with("t_1|alpha||")) << first[0];  // a NULL body indexed as ''

  exec(*db, "UPDATE tasks SET status = 'ready', priority = 90 WHERE id = 't_1'");
  EXPECT_EQ(index(), first);

  exec(*db, "UPDATE tasks SET body = 'porting the tests' WHERE id = 't_1'");
  const Versions after_body = index();
  ASSERT_EQ(after_body.size(), 1u);
  EXPECT_TRUE(after_body[0].starts_with("t_1|alpha|porting the tests|")) << after_body[0];
  EXPECT_NE(after_body, first);
  // The porter stemmer finds "port" in "porting".
  EXPECT_EQ(one(*db, "SELECT task_id FROM tasks_fts WHERE tasks_fts MATCH 'port'"), "t_1");

  exec(*db, "DELETE FROM tasks WHERE id = 't_1'");
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM tasks_fts"), "0");
}

TEST_F(BoardMigrations, AMissingFileIsRefusedWithoutInitAndNothingIsCreated) {
  auto r = run_migrations(file(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "board.db missing at " + file().string() + "; pass --init to create");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(dir_.listing().empty());
}

// Which versions a run applies, for each option, from a fresh file or from
// a file at 002.
TEST_F(BoardMigrations, TheOptionsChooseWhatIsApplied) {
  struct Case {
    const char* what;
    std::optional<std::string> start_at;  // none: no file yet
    BoardMigrateOptions options;
    Versions newly_applied;
    Versions applied;
    std::optional<std::string> schema_version;
  };
  const std::vector<Case> cases = {
      {"to 002 on a fresh file", std::nullopt, {.init = true, .to = "002"}, {"001", "002"},
       {"001", "002"}, "002"},
      {"to 000 on a fresh file", std::nullopt, {.init = true, .to = "000"}, {}, {}, std::nullopt},
      {"to 1 sorts after every version", std::nullopt, {.init = true, .to = "1"},
       {"001", "002", "003"}, {"001", "002", "003"}, "003"},
      {"to 003 exactly", std::nullopt, {.init = true, .to = "003"}, {"001", "002", "003"},
       {"001", "002", "003"}, "003"},
      {"status on a file at 002", "002", {.status_only = true}, {}, {"001", "002"}, "002"},
      {"status with init on a missing file", std::nullopt, {.init = true, .status_only = true}, {},
       {}, std::nullopt},
      {"a file at 002 continues", "002", {}, {"003"}, {"001", "002", "003"}, "003"},
      {"an up-to-date file applies nothing", "003", {}, {}, {"001", "002", "003"}, "003"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path path = dir.path() / "board.db";
    if (c.start_at) {
      ASSERT_TRUE(run_migrations(path, {.init = true, .status_only = false, .to = c.start_at}));
    }
    auto r = run_migrations(path, c.options);
    ASSERT_TRUE(r) << c.what << ": " << r.error().chain();
    EXPECT_EQ(r->newly_applied, c.newly_applied) << c.what;
    EXPECT_EQ(r->applied, c.applied) << c.what;
    EXPECT_EQ(r->schema_version, c.schema_version) << c.what;
    EXPECT_EQ(r->dangling_rows, 0u) << c.what;
  }
}

TEST_F(BoardMigrations, StatusOnAMissingFileWritesOnlyTheVersionTable) {
  BoardMigrationReport r = run({.init = true, .status_only = true});
  EXPECT_EQ(r.schema_version, std::nullopt);
  auto db = open();
  EXPECT_EQ(texts(*db, "SELECT name FROM sqlite_master ORDER BY name"),
            (Versions{"schema_version", "sqlite_autoindex_schema_version_1"}));
}

// A version written by a newer program is listed and, sorting last, is the
// schema version; no script runs for it.
TEST_F(BoardMigrations, AnUnknownRecordedVersionIsReportedAsItIs) {
  init_to("002");
  exec(*open(), "INSERT INTO schema_version (version) VALUES ('004')");
  BoardMigrationReport r = run({});
  EXPECT_EQ(r.newly_applied, (Versions{"003"}));
  EXPECT_EQ(r.applied, (Versions{"001", "002", "003", "004"}));
  EXPECT_EQ(r.schema_version, "004");
}

// The column has TEXT affinity, so a number is stored as text; a blob is
// what a version that is not text looks like.
TEST_F(BoardMigrations, AVersionThatIsNotTextEndsTheRun) {
  init_to("002");
  exec(*open(), "INSERT INTO schema_version (version) VALUES (x'00ff')");
  auto r = run_migrations(file(), {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Invalid column type Blob")) << r.error().chain();
}

// A failing script: the earlier ones stay applied and recorded, and the
// failing one leaves neither a row nor any of its statements.
TEST_F(BoardMigrations, AFailingScriptLeavesTheEarlierOnesAndNothingOfItsOwn) {
  const std::array<Migration, 3> table{{
      {"001", script_001()},
      {"002", script_002()},
      {"003", "CREATE TABLE half_done (x); INSERT INTO no_such_table VALUES (1);"},
  }};
  auto r = run_migrations(file(), {.init = true}, table);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "apply migration 003: no such table: no_such_table");
  auto db = open();
  EXPECT_EQ(texts(*db, "SELECT version FROM schema_version ORDER BY version"), (Versions{"001", "002"}));
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'half_done'"), "0");
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'board_templates'"), "1");
  // The real table then finishes the file.
  EXPECT_EQ(run({}).newly_applied, (Versions{"003"}));
}

// Script 001 run again on a populated file changes nothing.
TEST_F(BoardMigrations, Script001RunAgainChangesNothing) {
  init_to();
  auto db = open(false);
  exec(*db, "INSERT INTO tasks (id, title) VALUES ('t_1', 'one')");
  const auto before = testing::schema(*db);
  const auto install_at = one(*db, "SELECT value FROM board_metadata");
  // 003's tasks admit "plan"; 001's IF NOT EXISTS leaves that table as it is.
  exec(*db, script_001());
  EXPECT_EQ(testing::schema(*db), before);
  EXPECT_EQ(one(*db, "SELECT value FROM board_metadata"), install_at);
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM boards"), "1");
}

// A file at 002 with a row in every child table keeps them all through the
// rebuild of `tasks`; event ids continue and the index keeps one row a task.
TEST_F(BoardMigrations, TheRebuildKeepsEveryChildRow) {
  init_to("002");
  {
    auto db = open();
    exec(*db, R"sql(
      INSERT INTO tasks (id, title, body, status, priority, idempotency_key)
        VALUES ('t_1', 'parent', 'first body', 'done', 70, 'k1'),
               ('t_2', 'child', NULL, 'todo', 50, NULL),
               ('t_3', 'third', 'third body', 'blocked', 10, NULL);
      INSERT INTO task_runs (id, task_id, attempt_no, outcome) VALUES ('r_1', 't_1', 1, 'completed'),
                                                                 ('r_2', 't_1', 2, NULL);
      INSERT INTO task_events (task_id, run_id, kind, payload_json, actor)
        VALUES ('t_1', 'r_1', 'created', '{}', 'cli'), ('t_1', 'r_1', 'completed', '{}', 'system'),
               ('t_2', NULL, 'created', '{}', 'cli');
      INSERT INTO task_comments (task_id, body, author_label) VALUES ('t_1', 'looks good', 'cli');
      INSERT INTO task_comments (task_id, body, in_reply_to) VALUES ('t_1', 'thanks', 1);
      INSERT INTO task_links (parent_id, child_id) VALUES ('t_1', 't_2'), ('t_1', 't_3');
      INSERT INTO board_notify_subs (task_id, delivery_target, last_event_id) VALUES ('t_1', 'webhook:http://x', 2);
      INSERT INTO task_usage (task_id, run_id, model, provider, prompt_tokens) VALUES ('t_1', 'r_1', 'm', 'anthropic', 12);
      INSERT INTO board_approvals (id, task_id, transition_label) VALUES ('a_00000001', 't_2', 'ready→running');
      INSERT INTO gateway_in_app_inbox (principal_id, kind, task_id, payload_json) VALUES ('p1', 'board_event', 't_2', '{}');
      INSERT INTO board_templates (id, name, stages_json) VALUES ('tmpl_00000001', 'ship', '[{"key":"a"}]');
    )sql");
  }
  // Every table's row count but the version table's, which gains "003".
  const auto counts = [&] {
    Versions out;
    for (auto& c : testing::row_counts(*open()))
      if (!c.starts_with("schema_version=")) out.push_back(c);
    return out;
  };
  const auto before = counts();
  const auto tasks_before = texts(*open(), "SELECT id || '|' || title || '|' || ifnull(body,'-') || '|' || status || '|' || priority || '|' || ifnull(idempotency_key,'-') FROM tasks ORDER BY id");

  EXPECT_EQ(run({}).newly_applied, (Versions{"003"}));

  auto db = open();
  // sqlite_sequence and every table keep their counts (tasks_fts: one row a task).
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(texts(*db, "SELECT id || '|' || title || '|' || ifnull(body,'-') || '|' || status || '|' || priority || '|' || ifnull(idempotency_key,'-') FROM tasks ORDER BY id"),
            tasks_before);
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM tasks_fts"), "3");
  EXPECT_EQ(one(*db, "SELECT COUNT(DISTINCT task_id) FROM tasks_fts"), "3");
  EXPECT_EQ(one(*db, "SELECT task_id FROM gateway_in_app_inbox"), "t_2");
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM pragma_foreign_key_check"), "0");
  exec(*db, "INSERT INTO task_events (task_id, kind) VALUES ('t_3', 'status_changed')");
  EXPECT_EQ(one(*db, "SELECT MAX(id) FROM task_events"), "4");
  // The rebuilt table carries its triggers and admits "plan".
  exec(*db, "INSERT INTO tasks (id, title, status) VALUES ('t_4', 'planned', 'plan')");
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM tasks_fts"), "4");
  // And foreign keys hold again: deleting a task cascades.
  exec(*db, "DELETE FROM tasks WHERE id = 't_1'");
  EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM task_runs"), "0");
}

// Rows that already pointed nowhere are counted and left alone.
TEST_F(BoardMigrations, DanglingRowsFromBeforeAreCountedAndKept) {
  init_to("002");
  exec(*open(false), "INSERT INTO task_comments (task_id, body) VALUES ('t_gone', 'a');"
                     "INSERT INTO task_comments (task_id, body) VALUES ('t_gone', 'b')");
  ::testing::internal::CaptureStderr();
  BoardMigrationReport r = run({});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.newly_applied, (Versions{"003"}));
  EXPECT_EQ(r.dangling_rows, 2u);
  EXPECT_EQ(err,
            "[board.migrate] 2 row(s) point at a row that no longer exists (first table: "
            "task_comments). They were there before this run and were left as they are.\n");
  EXPECT_EQ(one(*open(), "SELECT COUNT(*) FROM task_comments"), "2");
}

// A script that leaves more dangling rows than there were fails the run,
// naming what it already committed.
TEST_F(BoardMigrations, MoreDanglingRowsAfterTheRunFailIt) {
  const std::array<Migration, 2> table{{
      {"001", script_001()},
      {"002", "INSERT INTO task_comments (task_id, body) VALUES ('t_gone', 'orphan');"},
  }};
  auto r = run_migrations(file(), {.init = true}, table);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            "foreign_key_check failed after migration: 1 dangling row(s), 0 before this run (first "
            "offending table: task_comments). The migrations applied in this run are already "
            "committed: [\"001\", \"002\"]");
  EXPECT_EQ(texts(*open(), "SELECT version FROM schema_version ORDER BY version"), (Versions{"001", "002"}));
}

// Runs on their own connections at once: each script is recorded once and
// every run succeeds.
TEST_F(BoardMigrations, RunsAtOnceApplyEachScriptOnce) {
  constexpr int kRuns = 4;
  std::vector<Result<BoardMigrationReport>> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i)
    threads.emplace_back([&, i] { results[i] = run_migrations(file(), {.init = true}); });
  for (auto& t : threads) t.join();
  std::size_t applied = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->applied, (Versions{"001", "002", "003"}));
    applied += r->newly_applied.size();
  }
  EXPECT_EQ(applied, 3u);
  EXPECT_EQ(one(*open(), "SELECT COUNT(*) FROM schema_version"), "3");
}

TEST(BoardMigrationReport, TextAndJsonForms) {
  BoardMigrationReport fresh{"/p/board.db", {"001", "002", "003"}, {"001", "002", "003"}, "003", 0};
  EXPECT_EQ(report_text(fresh),
            "board.db: /p/board.db\napplied: 001\napplied: 002\napplied: 003\n"
            "schema_version: 003 (3 total applied)\n");
  BoardMigrationReport again{"/p/board.db", {}, {"001", "002", "003"}, "003", 2};
  EXPECT_EQ(report_text(again), "board.db: /p/board.db\nschema_version: 003 (3 total applied)\n");
  EXPECT_EQ(report_json(again),
            "{\n  \"board_db_path\": \"/p/board.db\",\n  \"newly_applied\": [],\n  \"applied\": [\n"
            "    \"001\",\n    \"002\",\n    \"003\"\n  ],\n  \"schema_version\": \"003\",\n"
            "  \"dangling_rows\": 2\n}\n");
  BoardMigrationReport none{"/p/board.db", {}, {}, std::nullopt, 0};
  EXPECT_EQ(report_text(none), "board.db: /p/board.db\nschema_version: <none>\n");
  EXPECT_EQ(report_json(none),
            "{\n  \"board_db_path\": \"/p/board.db\",\n  \"newly_applied\": [],\n  \"applied\": [],\n"
            "  \"schema_version\": null,\n  \"dangling_rows\": 0\n}\n");
}

}  // namespace
}  // namespace orv::board::migrate
