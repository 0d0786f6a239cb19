// Opening the core and memory files: the memory.db refusal, the fast path
// and its marks, the time-out, concurrent first opens, the lightweight and
// read-only opens, and the lock's recovery of an abandoned transaction.
#include "db/database.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "db/sqlite_names.h"
#include "support/core_db_files.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

namespace fs = std::filesystem;
using orv::testing::ScopedEnv;
using orv::testing::TempDir;

// Opens the file with a bare connection, so none of the steps a Database open performs take place.
// The tests rely on this to plant rows, apply damage or hold a lock without the file being
// repaired or stamped on the way.
Connection raw_open(const fs::path& p) {
  auto c = Connection::open(p.string(), kReadWrite | kCreate);
  EXPECT_TRUE(c) << c.error().message();
  return std::move(*c);
}

// A failed query records a test failure and then yields -1, a value no COUNT can give, so the
// comparison at the call site fails too instead of passing by chance.
std::int64_t int_of(Database& db, std::string_view sql) {
  auto v = db.with([&](Connection& c) { return c.query_int(sql); });
  EXPECT_TRUE(v) << sql << ": " << v.error().message();
  return v.value_or(-1);
}

// Two layers are unwrapped: the outer result carries an SQL error, the inner optional may be
// empty. Both end up as "<null>", but an error also records a failure.
std::string text_of(Database& db, std::string_view sql) {
  auto v = db.with([&](Connection& c) { return c.query_optional_text(sql); });
  EXPECT_TRUE(v) << sql << ": " << v.error().message();
  return v && *v ? **v : std::string("<null>");
}

// A lookup that fails gives false just as a missing table does, and records no failure of its own.
bool has_table(Database& db, std::string_view name) {
  auto v = db.with([&](Connection& c) { return c.table_exists(name); });
  return v && *v;
}

class CoreFile : public ::testing::Test {
 protected:
  // Writes a file that passes as fully migrated but has no memory_chunks table. That gap is what
  // lets tests tell whether the schema steps ran. Repeated calls within one test return the same
  // path.
  fs::path head() {
    fs::path p = dir_.path() / "orv-core.db";
    EXPECT_TRUE(orv::testing::write_head_marks_file(p.string()));
    return p;
  }
  // gtest builds a new fixture object for each test, so no test sees another's files.
  TempDir dir_;
};

TEST_F(CoreFile, RefusesEveryMemoryDbPathAndOpensNothing) {
  // The stderr comparison below is exact, so debug output must be kept out of it.
  ScopedEnv no_debug("DEBUG", nullptr);
  const std::string folder = dir_.path().string();
  // The spellings cover a bare name, both kinds of separator, a trailing slash and a drive path.
  // The refusal must find the last component in each of them, on any platform.
  for (const std::string& path :
       {std::string("memory.db"), folder + "/memory.db", folder + "\\memory.db", folder + "/memory.db/",
        std::string("C:\\data\\memory.db")}) {
    ::testing::internal::CaptureStderr();
    auto db = Database::new_(path);
    // The capture is ended before the first ASSERT, because a failing ASSERT returns from the test
    // at once and would leave stderr captured.
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(db) << path;
    EXPECT_EQ(db.error().code(), 21) << path;
    // The message quotes the path exactly as it was passed in, trailing slash and backslashes
    // included.
    EXPECT_EQ(db.error().message(),
              "Database::new() refused for memory.db path " + path + ": use new_memory()/new_memory_readonly()");
    EXPECT_EQ(err, "[database] REFUSED: Database::new() on a memory.db path (" + path +
                       ") — this would run catalog migrations on memory.db (principals/tenants FK → sync 787). Use "
                       "Database::new_memory() / new_memory_readonly().\n");
  }
  // The refusal has to come before SQLite is asked to open anything, since a read-write open would
  // create the file.
  EXPECT_TRUE(dir_.listing().empty());

  // Any other last component is opened (and then goes down the schema path).
  for (const char* name : {"memory.db.bak", "memory.dbx", "Memory.db", "MEMORY.DB"}) {
    auto db = Database::new_((dir_.path() / name).string());
    // The open may succeed or fail here; what matters is that a failure is not the refusal. The
    // match is therefore on the whole last component and is case-sensitive.
    if (!db) {
      EXPECT_NE(db.error().code(), 21) << name;
    }
    EXPECT_TRUE(fs::exists(dir_.path() / name)) << name;
  }
}

TEST_F(CoreFile, HeadFileTakesTheFastPathWithItsSettingsAndOrphanCleanup) {
  fs::path path = head();
  {
    // The inner block closes this connection before the Database open. Server 1 and the name
    // 'keep' have a matching server in the head file; server 2 and 'gone' have none, so those rows
    // are the orphans.
    Connection c = raw_open(path);
    ASSERT_TRUE(c.execute_batch(
        "INSERT INTO server_credentials (server_id) VALUES (1), (2);"
        "INSERT INTO dynamic_oauth_clients (server_id) VALUES (1), (2);"
        "INSERT INTO protected_resource_metadata VALUES (1), (2);"
        "INSERT INTO intent_embeddings VALUES ('keep'), ('gone');"));
  }
  ScopedEnv debug("DEBUG", "");
  ::testing::internal::CaptureStderr();
  auto db = Database::new_(path.string());
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(db) << db.error().message();

  // Only the opening line: no schema step ran, so no count line either.
  EXPECT_EQ(err, "🔍 **DEBUG**: Opening database at: " + path.string() + "\n");
  // The schema steps would have created this table, so its absence is a second proof that they
  // were skipped.
  EXPECT_FALSE(has_table(**db, "memory_chunks"));

  // WAL mode is stored in the file, while the other settings belong to the connection and have to
  // be applied again at each open. They are read back through the same Database for that reason.
  EXPECT_EQ(text_of(**db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(int_of(**db, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(int_of(**db, "PRAGMA synchronous"), 1);
  EXPECT_EQ(int_of(**db, "PRAGMA wal_autocheckpoint"), 1000);
  EXPECT_EQ(int_of(**db, "PRAGMA foreign_keys"), 1);
  for (const char* table : {"server_credentials", "dynamic_oauth_clients", "protected_resource_metadata"})
    EXPECT_EQ(int_of(**db, fmt::format("SELECT COUNT(*) FROM {} WHERE server_id = 1", table)), 1) << table;
  // Two rows went in and one is left: the row of server 1 survived and the orphan of server 2 is
  // gone.
  EXPECT_EQ(int_of(**db, "SELECT COUNT(*) FROM server_credentials"), 1);
  EXPECT_EQ(int_of(**db, "SELECT COUNT(*) FROM intent_embeddings"), 1);
}

// The stamp in user_version lets a complete file skip the marks; it is
// backed by the schema cookie, so any change of the schema sends the next
// open through the full check again, and a file the schema steps have not
// finished carries none.
TEST_F(CoreFile, OnlyAFileFoundCompleteIsStampedAndASchemaChangeIsCheckedAgain) {
  fs::path path = head();
  // Each call opens the file anew, so it reads the value stored on disk and not one remembered by
  // an earlier connection.
  auto stamp = [&path] { return int_of(*orv::testing::open_core(path), "PRAGMA user_version"); };
  EXPECT_EQ(stamp(), 0);
  // The returned Database is a temporary that is destroyed at the end of this statement, so the
  // file is closed again before the stamp is read.
  ASSERT_TRUE(Database::new_(path.string()));
  const std::int64_t first = stamp();
  EXPECT_NE(first, 0);
  {
    ScopedEnv debug("DEBUG", "");
    ::testing::internal::CaptureStderr();
    auto db = Database::new_(path.string());
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ(err, "🔍 **DEBUG**: Opening database at: " + path.string() + "\n");
  }
  // An open that finds the stamp valid leaves it as it is.
  EXPECT_EQ(stamp(), first);

  // Creating a table moves SQLite's schema cookie but does not touch user_version, so the old
  // stamp no longer matches the file.
  orv::testing::exec(*orv::testing::open_core(path), "CREATE TABLE added_later (x)");
  {
    auto db = Database::new_(path.string());
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_FALSE(has_table(**db, "memory_chunks")) << "still complete: no schema step runs";
  }
  // The full check passed, so the file was stamped again, this time against the new cookie. The
  // value must differ from the first one and must not have been reset to 0.
  EXPECT_NE(stamp(), first);
  EXPECT_NE(stamp(), 0);

  // Migrated to the head but without the memory tables, the last step.
  TempDir d;
  fs::path cut = d.path() / "orv-core.db";
  // The version table already reads 109 here, yet the stamp stays 0: reaching the last migration
  // is not enough to count as complete.
  orv::testing::migrate_until(*orv::testing::open_core(cut), 109);
  EXPECT_EQ(int_of(*orv::testing::open_core(cut), "PRAGMA user_version"), 0);
  // This open adds what was missing and stamps the file in the same run, so the stamp is there
  // without a further open.
  ASSERT_TRUE(Database::new_(cut.string()));
  EXPECT_NE(int_of(*orv::testing::open_core(cut), "PRAGMA user_version"), 0);
}

// The clean-up first asks whether there is anything to delete; each table
// must be asked about, on a stamped file as on any other.
TEST_F(CoreFile, EveryOpenCleansTheOrphansOfEachTable) {
  // One case fills a single table with one row that has a server and one that has none; the two
  // counts then show that the orphan went and the other row stayed.
  struct Case {
    const char* rows;
    const char* orphans;
    const char* kept;
  };
  const Case cases[] = {
      {"INSERT INTO server_credentials (server_id) VALUES (1), (2)", "SELECT COUNT(*) FROM server_credentials WHERE server_id = 2",
       "SELECT COUNT(*) FROM server_credentials WHERE server_id = 1"},
      {"INSERT INTO dynamic_oauth_clients (server_id) VALUES (1), (2)",
       "SELECT COUNT(*) FROM dynamic_oauth_clients WHERE server_id = 2",
       "SELECT COUNT(*) FROM dynamic_oauth_clients WHERE server_id = 1"},
      {"INSERT INTO protected_resource_metadata VALUES (1), (2)",
       "SELECT COUNT(*) FROM protected_resource_metadata WHERE server_id = 2",
       "SELECT COUNT(*) FROM protected_resource_metadata WHERE server_id = 1"},
      {"INSERT INTO intent_embeddings VALUES ('keep'), ('gone')",
       "SELECT COUNT(*) FROM intent_embeddings WHERE server_name = 'gone'",
       "SELECT COUNT(*) FROM intent_embeddings WHERE server_name = 'keep'"},
  };
  for (const auto& c : cases) {
    // A separate file per case matters: an orphan left in another table would trigger the clean-up
    // by itself and hide a table that is not asked about.
    TempDir d;
    fs::path p = d.path() / "orv-core.db";
    ASSERT_TRUE(orv::testing::write_head_marks_file(p.string()));
    ASSERT_TRUE(Database::new_(p.string()));  // stamps it
    // Inserting rows does not move the schema cookie, so the stamp stays valid and the next open
    // meets a stamped file that holds an orphan.
    orv::testing::exec(*orv::testing::open_core(p), c.rows);
    auto db = Database::new_(p.string());
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ(int_of(**db, c.orphans), 0) << c.rows;
    EXPECT_EQ(int_of(**db, c.kept), 1) << c.rows;
  }
}

TEST_F(CoreFile, EachMissingMarkOrAnOldVersionMakesTheFileNotCurrent) {
  // Each statement removes one mark and leaves the rest in place. The last one deletes version 91
  // while 109 remains, so a check of the highest version alone would miss it.
  const std::vector<std::string> breaks = {
      "DROP TABLE scheduled_tasks",
      "ALTER TABLE mcp_servers DROP COLUMN lifecycle_type",
      "ALTER TABLE mcp_servers DROP COLUMN reminder_message",
      "ALTER TABLE scheduled_tasks DROP COLUMN depends_on",
      "ALTER TABLE turn_replays DROP COLUMN rubric",
      "DROP TABLE loop_watches",
      "DROP TABLE circles",
      "DROP TABLE circle_receipts",
      "DROP TABLE router_v2_shadow",
      "ALTER TABLE scheduled_task_runs DROP COLUMN lateness_graded",
      "DROP INDEX idx_memory_fact_groups_superseded",
      "DELETE FROM schema_version WHERE version = 91",
  };
  {
    // The undamaged file has to count as current first; otherwise the loop below would pass even
    // if the check rejected everything.
    auto db = Database::open_existing(head().string());
    ASSERT_TRUE(db);
    EXPECT_TRUE(schema_is_current(**db));
    EXPECT_EQ(read_schema_version(**db), 109);
  }
  for (const auto& sql : breaks) {
    TempDir d;
    fs::path p = d.path() / "orv-core.db";
    ASSERT_TRUE(orv::testing::write_head_marks_file(p.string()));
    ASSERT_TRUE(raw_open(p).execute_batch(sql));
    // open_existing does no schema work, so the damage is still there when the check looks.
    // Database::new_ would have repaired it.
    auto db = Database::open_existing(p.string());
    ASSERT_TRUE(db);
    EXPECT_FALSE(schema_is_current(**db)) << sql;
  }
}

TEST(SchemaVersion, ReadsZeroWithoutTableOrRowsAndTheHighestVersionOtherwise) {
  // An in-memory database exists only inside its own connection, so all steps of this test have to
  // go through this one object.
  auto db = std::make_shared<Database>(*Connection::open(":memory:", kReadWrite | kCreate));
  EXPECT_EQ(read_schema_version(*db), 0);
  db->with([](Connection& c) { ASSERT_TRUE(c.execute_batch("CREATE TABLE schema_version (version INTEGER)")); });
  // An existing table without rows has no highest version, and that also reads as 0.
  EXPECT_EQ(read_schema_version(*db), 0);
  // The highest value sits in the middle, so taking the first or the last row would give 12 or 40
  // instead of 109.
  db->with([](Connection& c) { ASSERT_TRUE(c.execute_batch("INSERT INTO schema_version VALUES (12), (109), (40)")); });
  EXPECT_EQ(read_schema_version(*db), 109);
  // A version beyond 32 bits cannot be read: it counts as 0, never as current.
  db->with([](Connection& c) { ASSERT_TRUE(c.execute_batch("INSERT INTO schema_version VALUES (5000000000)")); });
  // The row with 109 is still present; the result is 0 because the highest value, 5000000000, does
  // not fit, and the next lower one is not used instead.
  EXPECT_EQ(read_schema_version(*db), 0);
}

TEST_F(CoreFile, OlderOrIncompleteFilesGoDownTheSchemaPath) {
  const std::vector<std::string> damage = {
      "ALTER TABLE scheduled_task_runs DROP COLUMN lateness_graded",
      "DELETE FROM schema_version WHERE version = 109",
      // What a run killed after its migrations leaves: no memory tables.
      "DROP TABLE memory_sources; DROP TABLE memory_fact_groups",
      "DELETE FROM schema_version WHERE version = 91",
  };
  for (const auto& sql : damage) {
    TempDir d;
    fs::path p = d.path() / "orv-core.db";
    // Starts from a file that the real schema steps built, not from the head marks file, and
    // closes it before the damage is done.
    ASSERT_TRUE(Database::new_(p.string()));
    ASSERT_TRUE(raw_open(p).execute_batch(sql));

    auto db = Database::new_(p.string());
    ASSERT_TRUE(db) << sql << ": " << db.error().message();
    EXPECT_TRUE(schema_is_current(**db)) << sql;
    EXPECT_EQ(read_schema_version(**db).value_or(-1), 109) << sql;
    EXPECT_TRUE(has_table(**db, "memory_sources")) << sql;
    // Exactly one row: a deleted version 91 is put back, and where it was still present it is not
    // added twice.
    EXPECT_EQ(int_of(**db, "SELECT COUNT(*) FROM schema_version WHERE version = 91"), 1) << sql;
  }
}

// First opens of one new file by processes at once: the switch to WAL meets
// the others' switches, which SQLite answers with "database is locked" at
// once instead of waiting out the busy time-out. (Connections of one process
// share their locks and never meet this, so the openers are processes.)
TEST(CoreFileWal, OpensOfOneNewFileByProcessesAtOnceAllSwitchItToWal) {
  constexpr int kOpeners = 8;
  // Whether the switches collide depends on timing, so the race is repeated with a new file each
  // round.
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    const std::string path = (dir.path() / "fresh.db").string();
    // A starting gate: no byte is ever written to the pipe. A child's read returns only at end of
    // file, which needs all write ends closed, so the parent's close after the last fork releases
    // the openers together.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> openers;
    for (int i = 0; i < kOpeners; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(gate[1]);
        char byte;
        (void)::read(gate[0], &byte, 1);  // returns when the gate closes
        // open_existing switches to WAL but runs no schema steps, so the openers compete over the
        // switch and little else.
        auto db = Database::open_existing(path);
        if (!db) {
          std::fprintf(stderr, "opener: %s\n", db.error().message().c_str());
          // _Exit skips destructors and exit handlers. A normal return would make the child run
          // the TempDir clean-up and the rest of the test program, removing the directory under
          // the other openers.
          std::_Exit(1);
        }
        auto mode = (*db)->with([](Connection& c) { return c.query_optional_text("PRAGMA journal_mode"); });
        // Exit code 2 means the file opened but is not in WAL mode, as opposed to 1 for a failed
        // open.
        std::_Exit(mode && *mode == "wal" ? 0 : 2);
      }
      openers.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    // All children are waited for before the round ends, because the directory is removed when dir
    // goes out of scope.
    for (pid_t pid : openers) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // The printed status is the raw wait status: on Linux exit code 1 shows as 256 and 2 as 512.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": status " << status;
    }
    if (::testing::Test::HasFailure()) return;
  }
}

TEST_F(CoreFile, TimeoutPassesAnInTimeResultThroughUnchanged) {
  // The limit is in seconds.
  auto ok = Database::new_with_timeout(head().string(), 10);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(read_schema_version(**ok), 109);

  ::testing::internal::CaptureStderr();
  auto refused = Database::new_with_timeout((dir_.path() / "memory.db").string(), 10);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused);
  // The refusal keeps its own code 21 and is not turned into the time-out's code 5.
  EXPECT_EQ(refused.error().code(), 21);
}

// While the caller's step runs, the open goes only as far as reading: a
// "no" leaves every kind of file as it was, and a "yes" opens it as usual.
TEST_F(CoreFile, AnOpenCalledOffWhileOpeningWritesNothing) {
  // Reads the main database file whole. Changes that WAL mode keeps in the side file would not
  // show here, so that file is checked separately below.
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // This file gives an open two reasons to write: the credential of a server that does not exist,
  // and the switch from rollback journal to WAL.
  auto orphaned = [&] {
    fs::path p = head();
    EXPECT_TRUE(raw_open(p).execute_batch("INSERT INTO server_credentials (server_id) VALUES (9)"));
    return p;
  };
  auto stamped = [&] {
    fs::path p = head();
    EXPECT_TRUE(Database::new_(p.string()));  // stamped, in WAL, checkpointed on close
    return p;
  };
  struct Case {
    const char* name;
    // A function and not a ready path, because the file must be built after the loop has emptied
    // the directory.
    std::function<fs::path()> make;
  };
  const Case cases[] = {
      {"missing", [&] { return dir_.path() / "orv-core.db"; }},
      {"orphans, rollback journal", orphaned},
      {"stamped", stamped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    const fs::path path = c.make();
    const bool existed = fs::exists(path);
    const std::string before = existed ? bytes(path) : "";
    int asked = 0;
    // The comma expression counts the call and then answers no, so the test can also see that the
    // question was put exactly once.
    auto off = Database::new_with_timeout(path.string(), 10, [&] { return ++asked, false; });
    EXPECT_EQ(asked, 1);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().message(), "the open was called off before its first write");
    // For the missing file this means it must not have been created, since creating it would
    // already be a write.
    EXPECT_EQ(fs::exists(path), existed);
    if (existed) {
      EXPECT_EQ(bytes(path), before);
    }
    // An empty -wal file is accepted, as SQLite may create one merely by opening a WAL database;
    // content in it would mean a write.
    EXPECT_FALSE(fs::exists(fs::path(path.string() + "-wal")) && fs::file_size(path.string() + "-wal") > 0);

    auto on = Database::new_with_timeout(path.string(), 10, [] { return true; });
    ASSERT_TRUE(on) << on.error().message();
    // For the missing file this needs the whole schema path to run; for the other two the version
    // was there already.
    EXPECT_EQ(read_schema_version(**on), 109);
    EXPECT_EQ(int_of(**on, "SELECT COUNT(*) FROM server_credentials"), 0);
  }
}

TEST_F(CoreFile, TimeoutGivesUpOnAFileAnotherWriterHoldsAndTheOpenFinishesLater) {
  fs::path path = head();
  Connection holder = raw_open(path);
  // The credential is committed on its own before BEGIN IMMEDIATE, so the waiting open can see the
  // orphan. The transaction then holds the write lock, and its own insert is later rolled back.
  ASSERT_TRUE(holder.execute_batch("INSERT INTO server_credentials (server_id) VALUES (9); BEGIN IMMEDIATE;"
                                   "INSERT INTO mcp_servers (name) VALUES ('held')"));

  ::testing::internal::CaptureStderr();
  auto start = std::chrono::steady_clock::now();
  // One second is shorter than the open's own wait for the lock, so the time-out is what ends this
  // call.
  auto db = Database::new_with_timeout(path.string(), 1);
  auto waited = std::chrono::steady_clock::now() - start;
  std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().code(), 5);
  EXPECT_EQ(db.error().message(), "Database::new() timed out");
  EXPECT_EQ(err, "[qo] Database::new() timed out after 1s — daemon may hold lock\n");
  // The two bounds belong together: the call must not give up before its limit, and must not sit
  // out the whole lock wait either.
  EXPECT_GE(waited, std::chrono::seconds(1));
  EXPECT_LT(waited, std::chrono::seconds(4));  // the open itself waits 5 s on the lock

  // Once the lock goes, the abandoned open carries on: its orphan clean-up
  // removes the credential of the server that never existed.
  ASSERT_TRUE(holder.execute_batch("ROLLBACK"));
  // The lock has to go while the abandoned open is still within its 5 s wait. Roughly 1 s has
  // passed, so about 4 s remain. Starting at 1 makes the loop query at least once.
  std::int64_t left = 1;
  for (int i = 0; i < 100 && left != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A read that fails counts as "not yet" and is tried again, up to 100 times 100 ms, or about
    // 10 s.
    left = holder.query_int("SELECT COUNT(*) FROM server_credentials WHERE server_id = 9").value_or(1);
  }
  EXPECT_EQ(left, 0);
}

TEST_F(CoreFile, OpenExistingCreatesAnEmptyFileAndDoesNoSchemaWork) {
  fs::path missing = dir_.path() / "nothing-here.db";
  auto db = Database::open_existing(missing.string());
  ASSERT_TRUE(db) << db.error().message();
  // Despite its name the call creates a missing file.
  EXPECT_TRUE(fs::exists(missing));
  EXPECT_EQ(text_of(**db, "PRAGMA journal_mode"), "wal");
  // The lightweight open waits 2 s for a lock, against 5 s for the full open.
  EXPECT_EQ(int_of(**db, "PRAGMA busy_timeout"), 2000);
  EXPECT_EQ(int_of(**db, "PRAGMA synchronous"), 1);
  auto servers = (*db)->count_servers();
  // With no tables in the file, SQLite's own error must reach the caller instead of a count of 0.
  ASSERT_FALSE(servers);
  EXPECT_EQ(servers.error().message(), "no such table: mcp_servers");
  EXPECT_EQ(int_of(**db, "SELECT COUNT(*) FROM sqlite_master"), 0);
}

TEST_F(CoreFile, ReadOnlySnapshotsSeeALiveWritersCommitsAndNeverWrite) {
  // A name with URI-special characters, written through a live WAL writer
  // that has not checkpointed.
  fs::path path = dir_.path() / "odd name?#%&=.db";
  // Left as they are in a URI, "?" would start the query part and "#" the fragment, so the open
  // would look for a different file.
  Connection writer = raw_open(path);
  // With automatic checkpoints off the rows stay in the -wal file, so a reader that ignored that
  // file would not find them.
  ASSERT_TRUE(writer.execute_batch("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                                   "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
  ASSERT_GT(fs::file_size(fs::path(path.string() + "-wal")), 0u);

  auto snapshot = Database::open_immutable(path.string());
  auto bare = open_immutable_connection(path.string());
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(int_of(**snapshot, "SELECT COUNT(*) FROM t"), 3);
  EXPECT_EQ(int_of(**bare, "SELECT COUNT(*) FROM t"), 3);
  EXPECT_EQ(int_of(**snapshot, "PRAGMA foreign_keys"), 1);
  // The bare variant leaves foreign key enforcement at SQLite's default, while the Database one
  // switches it on.
  EXPECT_EQ(int_of(**bare, "PRAGMA foreign_keys"), 0);
  EXPECT_EQ(int_of(**snapshot, "PRAGMA busy_timeout"), 2000);

  ASSERT_TRUE(writer.execute_batch("INSERT INTO t VALUES (4)"));
  // The snapshot is not frozen at the moment of opening: each query starts a new read and sees the
  // latest commit, so 3 becomes 4.
  EXPECT_EQ(int_of(**snapshot, "SELECT COUNT(*) FROM t"), 4);

  auto write = (*snapshot)->with([](Connection& c) { return c.execute("INSERT INTO t VALUES (5)"); });
  ASSERT_FALSE(write);
  // The mask drops the extended part of an SQLite result code and keeps the primary one; for
  // example 264 & 0xFF is 8.
  EXPECT_EQ(write.error().code() & 0xFF, 8);  // SQLITE_READONLY

  // Both functions share one signature, so a single loop can cover them.
  for (auto open : {&Database::open_immutable, &open_immutable_connection}) {
    auto missing = open((dir_.path() / "absent.db").string());
    EXPECT_FALSE(missing);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "absent.db"));
}

TEST(ReadOnlyUri, PercentEncodesEverythingButPlainPathBytes) {
  // An absolute path gets an empty host part, "//", in front; the relative path below gets none.
  EXPECT_EQ(read_only_uri("/a/b-c_d.e~f/x.db"), "file:///a/b-c_d.e~f/x.db?mode=ro");
  EXPECT_EQ(read_only_uri("rel/x.db"), "file:rel/x.db?mode=ro");
  // Without the empty host part, "srv" would be read as a host name instead of the first folder.
  EXPECT_EQ(read_only_uri("//srv/x.db"), "file:////srv/x.db?mode=ro");
  EXPECT_EQ(percent_encode_path("a b?c#d%e&f=g:h"), "a%20b%3Fc%23d%25e%26f%3Dg%3Ah");
  // A character of several bytes is encoded byte by byte, with upper-case hex digits.
  EXPECT_EQ(percent_encode_path("\xC3\xA9"), "%C3%A9");
}

TEST(MemoryFile, ReadOnlyOpenReadsCommittedRowsAndFailsOnAMissingFile) {
  TempDir dir;
  fs::path path = dir.path() / "memory.db";
  EXPECT_FALSE(Database::new_memory_readonly(path.string()));
  // The failed open must not leave an empty memory.db behind.
  EXPECT_FALSE(fs::exists(path));

  Connection writer = raw_open(path);
  ASSERT_TRUE(writer.execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE memory_chunks (id TEXT);"
                                   "INSERT INTO memory_chunks VALUES ('a');"));
  auto ro = Database::new_memory_readonly(path.string());
  ASSERT_TRUE(ro) << ro.error().message();
  EXPECT_EQ(int_of(**ro, "PRAGMA busy_timeout"), 2000);
  EXPECT_EQ(int_of(**ro, "PRAGMA foreign_keys"), 1);

  // An open transaction of the writer stays invisible until it commits.
  ASSERT_TRUE(writer.execute_batch("BEGIN IMMEDIATE; INSERT INTO memory_chunks VALUES ('b');"));
  // In WAL mode the reader is not held up by the open transaction; it reads the last committed
  // state, which has one row.
  EXPECT_EQ(int_of(**ro, "SELECT COUNT(*) FROM memory_chunks"), 1);
  ASSERT_TRUE(writer.execute_batch("COMMIT"));
  EXPECT_EQ(int_of(**ro, "SELECT COUNT(*) FROM memory_chunks"), 2);
  // The write must be refused even though the writer has committed and no lock stands in the way.
  EXPECT_FALSE((*ro)->with([](Connection& c) { return c.execute("DELETE FROM memory_chunks"); }));
}

TEST(MemoryFile, ReadWriteOpenSetsUpTheConnection) {
  TempDir dir;
  auto db = Database::new_memory((dir.path() / "memory.db").string());
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(text_of(**db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(int_of(**db, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(int_of(**db, "PRAGMA foreign_keys"), 1);
  // SQLite leaves this off by default, so it has to be set on the connection.
  EXPECT_EQ(int_of(**db, "PRAGMA recursive_triggers"), 1);
  // A new memory file carries 1 here, unlike core files, where this field holds the stamp tied to
  // the schema cookie.
  EXPECT_EQ(int_of(**db, "PRAGMA user_version"), 1);
  EXPECT_TRUE(has_table(**db, "memory_chunks"));
}

TEST(DatabaseLock, NextHolderFindsAnAbandonedTransactionRolledBack) {
  auto db = std::make_shared<Database>(*Connection::open(":memory:", kReadWrite | kCreate));
  // The table is created before BEGIN and so is committed on its own. The transaction is still
  // open when the callback returns and the lock is given up.
  db->with([](Connection& c) { ASSERT_TRUE(c.execute_batch("CREATE TABLE t (x); BEGIN; INSERT INTO t VALUES (1);")); });
  db->with([](Connection& c) {
    // The rollback must have happened by the time the connection is handed on. The count is 0 and
    // not an error because the table lies outside the abandoned transaction.
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(c.query_int("SELECT COUNT(*) FROM t"), 0);
  });
}

}  // namespace
}  // namespace orv::db
