// The start-up chores on real core and memory files: the self principal
// copy, the legacy file rename, the orphaned-run sweep and the version row.
#include "daemon/startup_chores.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sqlite/sqlite.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

namespace fs = std::filesystem;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::read_file;
using orv::testing::TempDir;
using orv::testing::texts;

// new_ brings the schema along: the tests insert into tenants, principals and scheduled_task_runs
// without creating them.
db::DatabasePtr core_file(const fs::path& root) {
  auto core = db::Database::new_((root / "orv-core.db").string());
  EXPECT_TRUE(core) << core.error().chain();
  return *core;
}

// A memory.db with the principal tables the copy writes into.
db::DatabasePtr memory_file(const fs::path& root) {
  auto memory = db::Database::new_memory((root / "memory.db").string());
  EXPECT_TRUE(memory) << memory.error().chain();
  exec(**memory,
       "CREATE TABLE tenants (id TEXT PRIMARY KEY, display_name TEXT);"
       "CREATE TABLE principals (id TEXT PRIMARY KEY, tenant_id TEXT, display_name TEXT,"
       " email TEXT, is_self INTEGER);");
  return *memory;
}

// Both principals have is_self = 1, and only merged_into tells them apart, so a query without that
// condition could pick 'p-old'.
TEST(SelfPrincipal, TheUnmergedSelfIsCopiedOnce) {
  TempDir dir;
  auto core = core_file(dir.path());
  exec(*core,
       "INSERT INTO tenants (id, display_name) VALUES ('t1', 'Home');"
       "INSERT INTO principals (id, tenant_id, display_name, email, is_self) VALUES"
       " ('p-new', 't1', 'Me', 'me@example.org', 1);"
       "INSERT INTO principals (id, tenant_id, display_name, is_self, merged_into) VALUES"
       " ('p-old', 't1', 'Old me', 1, 'p-new');");
  auto memory = memory_file(dir.path());
  exec(*memory, "INSERT INTO tenants VALUES ('t1', 'Kept')");

  copy_self_principal(dir.path(), *memory);
  // Joining the columns checks a whole row as one string. ifnull is needed because a NULL email
  // would make the entire concatenation NULL.
  EXPECT_EQ(texts(*memory,
                  "SELECT id || '|' || tenant_id || '|' || display_name || '|' || "
                  "ifnull(email, '-') || '|' || is_self FROM principals"),
            (std::vector<std::string>{"p-new|t1|Me|me@example.org|1"}));
  // The tenant is neither 'Home' from the core file nor the 'Self' of the INSERT: the existing row
  // with id 't1' makes that INSERT do nothing.
  EXPECT_EQ(one(*memory, "SELECT display_name FROM tenants WHERE id = 't1'"), "Kept");

  // Already present under another name: nothing changes.
  exec(*core, "UPDATE principals SET display_name = 'Renamed' WHERE id = 'p-new'");
  // The second copy meets the same id 'p-new' and is ignored, so a later rename in the core file
  // does not reach memory.db.
  copy_self_principal(dir.path(), *memory);
  EXPECT_EQ(one(*memory, "SELECT display_name FROM principals"), "Me");
}

TEST(SelfPrincipal, NothingToCopyIsQuiet) {
  TempDir dir;
  auto memory = memory_file(dir.path());
  ::testing::internal::CaptureStderr();
  copy_self_principal(dir.path(), *memory);  // no core file
  // Looking for the core file must not create it, as opening a database for writing could do.
  EXPECT_FALSE(fs::exists(dir.path() / "orv-core.db"));
  auto core = core_file(dir.path());  // a core file without a self principal
  copy_self_principal(dir.path(), *memory);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(one(*memory, "SELECT count(*) FROM principals"), "0");

  // read_self_principal takes a bare connection, so the file is opened a second time, beside the
  // handle in `core`.
  auto c = sqlite::Connection::open((dir.path() / "orv-core.db").string(), sqlite::kReadWrite);
  auto none = read_self_principal(*c);
  ASSERT_FALSE(none);
  // Checks the code and not only the failure, since a broken query would fail as well.
  EXPECT_EQ(none.error().code(), sqlite::kNoRowsCode);
}

// memory.db gets a principals table but no tenants table, so the first INSERT fails. The second
// would succeed if it were tried, and the count of 0 shows that it was not.
TEST(SelfPrincipal, TheTenantFailingStopsThePrincipal) {
  TempDir dir;
  auto memory = db::Database::new_memory((dir.path() / "memory.db").string());
  exec(**memory,
       "CREATE TABLE principals (id TEXT PRIMARY KEY, tenant_id TEXT, display_name TEXT,"
       " email TEXT, is_self INTEGER)");
  EXPECT_FALSE(seed_self_principal(**memory, {"p", "t", "Me", std::nullopt}));
  EXPECT_EQ(one(**memory, "SELECT count(*) FROM principals"), "0");
}

TEST(LegacyRename, RenamesOnlyWhenTheNewNameIsFree) {
  struct Case {
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::string log;
  };
  // The third case has both names and must stay as it is, without a log line. In the fourth a
  // "-wal" file stands alone: with no main file to rename, it is not moved either. The `after`
  // lists are compared in order with the directory listing.
  const Case cases[] = {
      {{"lodestar4.db", "lodestar4.db-shm", "lodestar4.db-wal"},
       {"orv-core.db", "orv-core.db-shm", "orv-core.db-wal"},
       "[qo daemon] migrated lodestar4.db → orv-core.db\n"},
      {{"lodestar4.db", "lodestar4.db-wal"},
       {"orv-core.db", "orv-core.db-wal"},
       "[qo daemon] migrated lodestar4.db → orv-core.db\n"},
      {{"lodestar4.db", "orv-core.db"}, {"lodestar4.db", "orv-core.db"}, ""},
      {{"lodestar4.db-wal"}, {"lodestar4.db-wal"}, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Each case gets a fresh folder, and each file holds its own name as content.
    for (const auto& name : c.before) dir.write(name, name);
    ::testing::internal::CaptureStderr();
    rename_legacy_core_db(dir.path());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
    EXPECT_EQ(dir.listing(), c.after);
  }
  // The names alone would not show that the data moved, so this last check reads the content under
  // the new name.
  TempDir dir;
  dir.write("lodestar4.db", "old");
  ::testing::internal::CaptureStderr();
  rename_legacy_core_db(dir.path());
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(dir.path() / "orv-core.db"), "old");
}

TEST(OrphanedRuns, AgeSetting) {
  orv::testing::EnvGuard env;
  struct Case {
    const char* value;
    std::int64_t age;
  };
  // nullptr stands for an unset variable. " 60" gives 900 because from_chars skips no white space,
  // and "1" is the smallest value accepted.
  for (const auto& c : {Case{nullptr, 900}, Case{"60", 60}, Case{"+60", 60}, Case{"-5", 900},
                        Case{"0", 900}, Case{"abc", 900}, Case{" 60", 900}, Case{"1", 1}}) {
    env.set("ORV_SKILL_FIRE_TIMEOUT_SECS", c.value);
    EXPECT_EQ(orphan_age_secs(), c.age) << (c.value ? c.value : "unset");
  }
}

TEST(OrphanedRuns, OnlyOpenRunsPastTheAgeAreClosed) {
  TempDir dir;
  auto core = core_file(dir.path());
  // Only row 2 meets all conditions at an age of 900. Row 1 is 10 s too young, row 3 has no end
  // time but the status 'ok', and row 5 says 'running' but has a finished_at. Row 4, at 120 s,
  // waits for the second sweep with its shorter age.
  exec(*core,
       "INSERT INTO scheduled_task_runs (id, task_id, task_name, started_at, status) VALUES"
       // Ten seconds either side of the 900 s age: a loaded machine may take
       // a second or more from here to the sweep.
       " (1, 1, 'young', datetime('now', '-890 seconds'), 'running'),"
       " (2, 1, 'old', datetime('now', '-910 seconds'), 'running'),"
       " (3, 1, 'done', datetime('now', '-5000 seconds'), 'ok'),"
       " (4, 1, 'medium', datetime('now', '-120 seconds'), 'running');"
       "INSERT INTO scheduled_task_runs (id, task_id, task_name, started_at, status, finished_at)"
       " VALUES (5, 1, 'finished', datetime('now', '-5000 seconds'), 'running', 'x');");

  orv::testing::EnvGuard env;
  // Unset, so that the first sweep uses the default of 900 whatever the machine's environment
  // holds.
  env.set("ORV_SKILL_FIRE_TIMEOUT_SECS", nullptr);
  ::testing::internal::CaptureStderr();
  sweep_orphaned_runs(*core);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] closed 1 orphaned scheduled run(s) — owner_gone (QA-B11)\n");
  EXPECT_EQ(
      texts(*core, "SELECT id || '|' || status FROM scheduled_task_runs ORDER BY id"),
      (std::vector<std::string>{"1|running", "2|could_not", "3|ok", "4|running", "5|running"}));
  EXPECT_EQ(one(*core, "SELECT reason FROM scheduled_task_runs WHERE id = 2"),
            "owner_gone: the daemon that started this run is no longer running");
  // The comparison is made in SQL and yields "1" when true. Row 2 started 910 s ago, so an end at
  // start + 900 s differs from the time of the sweep.
  EXPECT_EQ(one(*core,
                "SELECT finished_at = datetime(started_at, '+900 seconds') FROM "
                "scheduled_task_runs WHERE id = 2"),
            "1");

  // With an age of 60, rows 1 (890 s) and 4 (120 s) are now old enough, which gives the count of 2
  // below. Row 2 is already closed and is not counted again.
  env.set("ORV_SKILL_FIRE_TIMEOUT_SECS", "60");
  ::testing::internal::CaptureStderr();
  sweep_orphaned_runs(*core);
  // Both sweeps are captured together, so the single expected line also shows that the second one
  // prints nothing.
  sweep_orphaned_runs(*core);  // nothing left: silent
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] closed 2 orphaned scheduled run(s) — owner_gone (QA-B11)\n");
  // The end time follows the age in force at the sweep: row 4 ends 60 s after its start, not 900.
  EXPECT_EQ(one(*core,
                "SELECT finished_at = datetime(started_at, '+60 seconds') FROM "
                "scheduled_task_runs WHERE id = 4"),
            "1");

  // Without its table the UPDATE fails, which must give a warning and nothing worse.
  exec(*core, "DROP TABLE scheduled_task_runs");
  ::testing::internal::CaptureStderr();
  sweep_orphaned_runs(*core);
  // rfind from position 0 is a prefix test; the rest of the line is the database's own error text
  // and is left unchecked.
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind(
                "[qo daemon] WARNING: orphaned-run sweep failed: ", 0),
            0u);
}

TEST(RecordVersion, ReplacesTheVersionRow) {
  TempDir dir;
  auto core = core_file(dir.path());
  ASSERT_TRUE(record_version(*core, "0.0.1-old"));
  ASSERT_TRUE(record_version(*core));
  // Comparing the whole list also shows that the second write replaced the first row and did not
  // add another.
  EXPECT_EQ(texts(*core, "SELECT value FROM metadata WHERE key = 'version'"),
            (std::vector<std::string>{ORV_VERSION}));
}

}  // namespace
}  // namespace orv::daemon
