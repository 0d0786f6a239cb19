// The board store's handle: opening and attaching, the lock and write
// transactions (nothing left half done, nothing left locked), the statement
// routines, and fresh ids drawn again on a clash.
#include "board/board_database.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/sqlite.h"
#include "support/board_store.h"
#include "support/temp_dir.h"

namespace orv::board {
namespace {

using orv::testing::BoardStore;
using orv::testing::TempDir;

// Runs one query under the handle's lock and hands back the first column of its first row. The
// reader takes text only and refuses an integer column, so a query that counts has to cast its
// result to TEXT before it comes through here.
Result<std::string> text_of(BoardDatabase& db, std::string_view sql) {
  return db.with([&](db::Connection& c) { return one_row(c, sql, read_first_text); });
}

// Builds a file for the attach tests on a connection of its own, which ends with this function. A
// failed ASSERT returns only from this helper, so the calling test carries on and fails later on
// the file that is not as expected.
void make_sqlite_file(const std::filesystem::path& path, std::string_view sql) {
  auto c = db::Connection::open(path.string(), db::kReadWrite | db::kCreate);
  ASSERT_TRUE(c) << c.error().chain();
  ASSERT_TRUE(c->execute_batch(sql));
}

TEST(BoardDatabaseOpen, SettingsOfEveryHandle) {
  BoardStore board;
  EXPECT_EQ(board.one("PRAGMA foreign_keys"), "1");
  EXPECT_EQ(board.one("PRAGMA trusted_schema"), "1");
  EXPECT_EQ(board.one("PRAGMA journal_mode"), "wal");
  // Milliseconds: a statement that meets another connection's lock keeps trying for up to five
  // seconds before it reports busy.
  EXPECT_EQ(board.one("PRAGMA busy_timeout"), "5000");
  // The full-text triggers on tasks run on this connection.
  board.exec("INSERT INTO tasks (id, title) VALUES ('t_1', 'hello world');");
  EXPECT_EQ(board.one("SELECT count(*) FROM tasks_fts"), "1");
  // A second handle on the file enforces foreign keys as well.
  auto other = BoardDatabase::open(board.path());
  ASSERT_TRUE(other) << other.error().chain();
  // SQLite keeps foreign key enforcement per connection, not in the file, so each handle has to
  // switch it on for itself. The comment names a task that does not exist, which only an enforcing
  // connection refuses.
  auto orphan = other->with([](db::Connection& c) {
    return c.execute("INSERT INTO task_comments (task_id, body) VALUES ('t_none', 'x')");
  });
  ASSERT_FALSE(orphan);
  EXPECT_NE(orphan.error().chain().find("FOREIGN KEY"), std::string::npos) << orphan.error().chain();
}

TEST(BoardDatabaseOpen, CreatesTheFileWithoutSchemaAndCopiesShareOneConnection) {
  TempDir dir;
  const auto path = dir.path() / "board.db";
  auto db = BoardDatabase::open(path);
  ASSERT_TRUE(db) << db.error().chain();
  EXPECT_TRUE(std::filesystem::exists(path));
  // An empty sqlite_master means that opening created no table, index or trigger. The schema has
  // to be put in by a separate step.
  EXPECT_EQ(*text_of(*db, "SELECT CAST(count(*) AS TEXT) FROM sqlite_master"), "0");

  // The table is made through the copy and looked up through the original. Two separate
  // connections would each have their own temp schema, and the lookup would find no row.
  BoardDatabase copy = *db;
  ASSERT_TRUE(copy.with([](db::Connection& c) { return c.execute_batch("CREATE TEMP TABLE seen (x)"); }));
  // A temporary table lives in its connection only.
  EXPECT_EQ(*text_of(*db, "SELECT name FROM temp.sqlite_master"), "seen");
}

TEST(BoardDatabaseOpen, AttachesCoreAndMemoryFilesThatExist) {
  TempDir dir;
  // The apostrophe is deliberate: placed unescaped in a quoted SQL string, it would end the string
  // early and the attach would break on such a path.
  const auto core = dir.path() / "it's core.db";
  const auto memory = dir.path() / "memory.db";
  make_sqlite_file(core, "CREATE TABLE principals (id TEXT); INSERT INTO principals VALUES ('p1');");
  make_sqlite_file(memory, "CREATE TABLE chunks (id INTEGER);");

  // The second path is read back as schema core and the third as schema mem. Queries elsewhere
  // have to use these names, not the file names.
  auto both = BoardDatabase::open(dir.path() / "board.db", core, memory);
  ASSERT_TRUE(both) << both.error().chain();
  EXPECT_EQ(*text_of(*both, "SELECT id FROM core.principals"), "p1");
  EXPECT_EQ(*text_of(*both, "SELECT CAST(count(*) AS TEXT) FROM mem.chunks"), "0");

  // No file at a path: no schema of that name, and no error.
  auto none = BoardDatabase::open(dir.path() / "board.db", dir.path() / "absent.db", std::nullopt);
  ASSERT_TRUE(none) << none.error().chain();
  auto read = text_of(*none, "SELECT id FROM core.principals");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().chain().find("no such table: core.principals"), std::string::npos) << read.error().chain();
}

TEST(BoardDatabaseOpen, Failures) {
  TempDir dir;
  auto missing_folder = BoardDatabase::open(dir.path() / "nowhere" / "board.db");
  ASSERT_FALSE(missing_folder);
  EXPECT_TRUE(missing_folder.error().chain().starts_with("open board.db at " +
                                                         (dir.path() / "nowhere" / "board.db").string() + ": "))
      << missing_folder.error().chain();
  // Opening creates the database file but not the folders above it, so the folder has to exist
  // beforehand.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));

  // A core file that is there but cannot be attached is left out: the board
  // opens without it.
  const auto junk = dir.write("core.db", std::string(4096, 'x'));
  auto bad_core = BoardDatabase::open(dir.path() / "board.db", junk, std::nullopt);
  ASSERT_TRUE(bad_core) << bad_core.error().chain();
  // The list has one row for each schema on the connection. Only main may be left: a core entry
  // would mean that the file of 4096 'x' bytes, which is no SQLite database, had stayed attached
  // after all.
  auto attached = bad_core->with([](db::Connection& c) {
    return collect_rows(c, "SELECT name FROM pragma_database_list ORDER BY name", read_first_text);
  });
  ASSERT_TRUE(attached) << attached.error().chain();
  EXPECT_EQ(*attached, (std::vector<std::string>{"main"}));
}

// Priorities run against the ids: t_1 has 3, t_2 has 2 and t_3 has 1. Ordering by priority
// therefore gives the reverse of ordering by id, and a query that lost its ORDER BY is likely to
// show.
class BoardStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    board_.exec("INSERT INTO tasks (id, title, priority) VALUES ('t_1', 'a', 3), ('t_2', 'b', 2), ('t_3', 'c', 1);");
  }
  BoardStore board_;
};

// The count of values is compared with the count of placeholders before the statement runs. Too
// few values must not leave a placeholder silently NULL, and too many must not be dropped.
TEST_F(BoardStatements, ValuesMustMatchThePlaceholders) {
  struct Case {
    const char* sql;
    int given;
    const char* error;  // nullptr: runs
  };
  // The order matters: the refused cases come first and expect the title to be 'a' still, while
  // the last case is the one that changes it to 'z'.
  const std::vector<Case> cases = {
      {"UPDATE tasks SET title = ? WHERE id = ?", 1,
       "Wrong number of parameters passed to query. Got 1, needed 2"},
      {"UPDATE tasks SET title = ? WHERE id = ?", 3,
       "Wrong number of parameters passed to query. Got 3, needed 2"},
      {"UPDATE tasks SET title = 'z' WHERE id = 't_1'", 2,
       "Wrong number of parameters passed to query. Got 2, needed 0"},
      {"UPDATE tasks SET title = ? WHERE id = ?", 2, nullptr},
  };
  for (const auto& c : cases) {
    auto changed = board_.db().with([&](db::Connection& conn) -> Result<std::int64_t> {
      // The number of values is part of the call to run_change and fixed when the test is
      // compiled, so each count needs its own call. The default branch serves the case that gives
      // three.
      switch (c.given) {
        case 1: return run_change(conn, c.sql, "z");
        case 2: return run_change(conn, c.sql, "z", "t_1");
        default: return run_change(conn, c.sql, "z", "t_1", "t_2");
      }
    });
    if (c.error) {
      ASSERT_FALSE(changed) << c.sql;
      EXPECT_EQ(changed.error().chain(), c.error);
      EXPECT_EQ(changed.error().code(), 25);
      EXPECT_EQ(board_.one("SELECT title FROM tasks WHERE id = 't_1'"), "a") << "ran anyway: " << c.sql;
    } else {
      ASSERT_TRUE(changed) << changed.error().chain();
      // The success value is the number of rows changed, here the one task with id t_1.
      EXPECT_EQ(*changed, 1);
    }
  }
  EXPECT_EQ(board_.one("SELECT title FROM tasks WHERE id = 't_1'"), "z");
}

TEST_F(BoardStatements, SingleOptionalAndMultiRowReads) {
  auto& db = board_.db();
  // Each body runs inside its own call of with, so the lock is taken and released once per read
  // and the reads below do not share a transaction.
  auto read = [&](auto body) { return db.with([&](db::Connection& c) { return body(c); }); };

  // Priorities of at least 2 belong to t_2 (2) and t_1 (3). Ascending order puts t_2 first, and a
  // second matching row is no error.
  auto first = read([](db::Connection& c) {
    return one_row(c, "SELECT id FROM tasks WHERE priority >= ? ORDER BY priority", read_first_text,
                   std::int64_t{2});
  });
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(*first, "t_2");  // further rows ignored

  // The same lookup is made twice, here and with optional_row below. For one_row an empty result
  // is a failure; for optional_row it is a success that holds nothing.
  auto none = read([](db::Connection& c) {
    return one_row(c, "SELECT id FROM tasks WHERE id = ?", read_first_text, "t_9");
  });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().chain(), "Query returned no rows");

  auto absent = read([](db::Connection& c) {
    return optional_row(c, "SELECT id FROM tasks WHERE id = ?", read_first_text, "t_9");
  });
  ASSERT_TRUE(absent) << absent.error().chain();
  EXPECT_FALSE(*absent);
  // An optional lookup passes other failures on.
  auto broken = read([](db::Connection& c) {
    return optional_row(c, "SELECT priority FROM tasks WHERE id = ?", read_first_text, "t_1");
  });
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().chain().find("Invalid column type Integer"), std::string::npos);

  // No priority is above 10. A list query without matches succeeds with an empty list, unlike
  // one_row.
  auto empty = read([](db::Connection& c) {
    return collect_rows(c, "SELECT id FROM tasks WHERE priority > ?", read_first_text, std::int64_t{10});
  });
  ASSERT_TRUE(empty) << empty.error().chain();
  EXPECT_TRUE(empty->empty());

  auto all = read([](db::Connection& c) {
    return collect_rows(c, "SELECT id FROM tasks ORDER BY priority", read_first_text);
  });
  ASSERT_TRUE(all) << all.error().chain();
  EXPECT_EQ(*all, (std::vector<std::string>{"t_3", "t_2", "t_1"}));

  // The third row holds NULL where text is read: no list of two comes back.
  board_.exec("UPDATE tasks SET body = 'x' WHERE id IN ('t_1', 't_2');");
  // Rows come in id order, so t_1 and t_2 are read well before t_3 fails. The whole call has to
  // fail then, since a caller could not tell a shortened list from a complete one.
  auto partial = read([](db::Connection& c) {
    return collect_rows(c, "SELECT body FROM tasks ORDER BY id", read_first_text);
  });
  ASSERT_FALSE(partial);
  EXPECT_NE(partial.error().chain().find("Invalid column type Null at index: 0, name: body"), std::string::npos)
      << partial.error().chain();

  auto counts = read([](db::Connection& c) {
    return collect_rows(c, "SELECT status, count(*) FROM tasks GROUP BY status", read_text_and_count);
  });
  ASSERT_TRUE(counts) << counts.error().chain();
  EXPECT_EQ(*counts, (std::vector<std::pair<std::string, std::int64_t>>{{"todo", 3}}));
}

// Every test starts from a single task titled 'a'. A write that should have been undone shows up
// as another title.
class BoardLock : public ::testing::Test {
 protected:
  void SetUp() override { board_.exec("INSERT INTO tasks (id, title) VALUES ('t_1', 'a');"); }
  std::string title() { return board_.one("SELECT title FROM tasks WHERE id = 't_1'"); }
  BoardStore board_;
};

TEST_F(BoardLock, AFailingTransactionChangesNothing) {
  // The body reports failure by its return value, and that alone has to trigger the rollback. The
  // title is already 'b' inside the transaction when the insert breaks the foreign key.
  auto out = board_.db().write_transaction<std::int64_t>([](db::Connection& c) -> Result<std::int64_t> {
    auto first = run_change(c, "UPDATE tasks SET title = 'b' WHERE id = ?", "t_1");
    if (!first) return first;
    // The later statement fails: the first must not stay.
    return run_change(c, "INSERT INTO task_comments (task_id, body) VALUES (?, 'x')", "t_missing");
  });
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().chain().find("FOREIGN KEY"), std::string::npos) << out.error().chain();
  EXPECT_EQ(title(), "a");
  EXPECT_EQ(board_.one("SELECT count(*) FROM task_comments"), "0");
}

// An exception skips the normal way out of the handle, so both the open transaction and the lock
// depend on clean-up during unwinding. Both ways of holding a transaction are tried: one begun by
// write_transaction and one begun by hand inside with.
TEST_F(BoardLock, AThrowRollsBackAndLeavesTheStoreUsable) {
  auto& db = board_.db();
  // Another connection that never waits: it can take the write lock only
  // when the handle's transaction is gone.
  auto other = db::Connection::open(board_.path().string(), db::kReadWrite);
  ASSERT_TRUE(other);
  other->set_busy_timeout(0);
  const auto throw_midway = [&](auto&& run) {
    EXPECT_THROW(run(), std::runtime_error);
    // Checked before the handle is used again, so the rollback is the
    // thrower's own and not the next holder's clean-up.
    auto begin = other->execute_batch("BEGIN IMMEDIATE");
    EXPECT_TRUE(begin) << begin.error().chain();
    // The probe gives the write lock back at once. If it kept the lock, the handle's next write
    // would wait out its busy timeout and fail.
    if (begin) (void)other->execute_batch("ROLLBACK");
    EXPECT_EQ(title(), "a");
    // The lock was released and no transaction is left open.
    EXPECT_FALSE(db.with([](db::Connection& c) { return c.in_transaction(); }));
  };
  throw_midway([&] {
    (void)db.write_transaction<bool>([](db::Connection& c) -> Result<bool> {
      (void)run_change(c, "UPDATE tasks SET title = 'b' WHERE id = ?", "t_1");
      throw std::runtime_error("stopped");
    });
  });
  // Here the body itself starts the transaction, and with has to notice and undo it when the
  // exception passes through. Otherwise the next user of the shared connection would write into a
  // stranger's transaction.
  throw_midway([&] {
    db.with([](db::Connection& c) {
      (void)c.execute_batch("BEGIN IMMEDIATE");
      (void)run_change(c, "UPDATE tasks SET title = 'c' WHERE id = ?", "t_1");
      throw std::runtime_error("stopped");
    });
  });
  // Without a WHERE clause this reaches the fixture's only task. It shows that after two throws
  // the handle can still take its lock, write and keep the result.
  ASSERT_TRUE(db.with([](db::Connection& c) { return run_change(c, "UPDATE tasks SET title = 'd'"); }));
  EXPECT_EQ(title(), "d");
}

// Several operations run as one transaction: kept together, undone
// together; an operation failing inside undoes only itself.
TEST_F(BoardLock, OperationsInOneTransactionCommitTogether) {
  auto& db = board_.db();
  // The body gets no connection and calls the handle's ordinary operations instead. They take the
  // lock that this thread already holds, so it must admit its holder again, and none of them may
  // commit by itself.
  auto kept = db.in_one_transaction<void>([&]() -> Status {
    if (auto s = db.set_status("t_1", TaskStatus::Ready); !s) return s;
    // A refused link inside is tolerated and leaves no trace of its own.
    EXPECT_FALSE(db.add_link("t_1", "t_1"));
    auto comment = db.add_comment("t_1", "note", std::nullopt, std::string_view("cli"), std::nullopt);
    if (!comment) return fail(comment.error());
    return {};
  });
  ASSERT_TRUE(kept) << kept.error().chain();
  EXPECT_EQ(board_.one("SELECT status FROM tasks WHERE id = 't_1'"), "ready");
  EXPECT_EQ(board_.one("SELECT count(*) FROM task_comments"), "1");
  // The three calls leave one event in total, so the refused link recorded nothing.
  EXPECT_EQ(board_.one("SELECT count(*) FROM task_events"), "1");

  // The change to blocked succeeds first, then the comment fails on its foreign key. Returning
  // that failure takes the status and its event back too: the status stays ready and the event
  // count stays at 1.
  auto undone = db.in_one_transaction<void>([&]() -> Status {
    if (auto s = db.set_status("t_1", TaskStatus::Blocked); !s) return s;
    auto comment = db.add_comment("t_missing", "x", std::nullopt, std::nullopt, std::nullopt);
    if (!comment) return fail(comment.error());
    return {};
  });
  ASSERT_FALSE(undone);
  EXPECT_NE(undone.error().chain().find("FOREIGN KEY"), std::string::npos) << undone.error().chain();
  EXPECT_EQ(board_.one("SELECT status FROM tasks WHERE id = 't_1'"), "ready");
  EXPECT_EQ(board_.one("SELECT count(*) FROM task_events"), "1");

  EXPECT_THROW((void)db.in_one_transaction<void>([&]() -> Status {
    (void)db.set_status("t_1", TaskStatus::Done);
    throw std::runtime_error("stopped");
  }),
               std::runtime_error);
  EXPECT_EQ(board_.one("SELECT status FROM tasks WHERE id = 't_1'"), "ready");
  EXPECT_FALSE(db.with([](db::Connection& c) { return c.in_transaction(); }));

  // Another thread's operation waits for the body and sees all of it.
  std::string seen;
  // Declared outside the body because it can only be joined afterwards. Joining inside would
  // deadlock: the reader waits for the lock that the body holds until it returns.
  std::thread other;
  auto both = db.in_one_transaction<void>([&]() -> Status {
    other = std::thread([&] {
      auto task = db.get_task("t_1");
      // A question mark stands for a failed read or a missing task, so neither can be mistaken for
      // a status.
      seen = task && *task ? (*task)->status : "?";
    });
    auto s = db.set_status("t_1", TaskStatus::Running);
    // The pause gives the reader time to reach the lock while the status is still running. A
    // reader let in too early would see ready or running instead of done.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (s) s = db.set_status("t_1", TaskStatus::Done);
    return s;
  });
  // The join has to come before the assertions. An ASSERT that returned early would destroy a
  // joinable thread, which ends the program, and seen may be read only once the thread has
  // finished writing it.
  other.join();
  ASSERT_TRUE(both) << both.error().chain();
  EXPECT_EQ(seen, "done");
}

TEST_F(BoardLock, WriteTransactionsTakeTheFileLockBeforeTheirFirstWrite) {
  auto other = db::Connection::open(board_.path().string(), db::kReadWrite);
  ASSERT_TRUE(other);
  other->set_busy_timeout(0);
  // In WAL mode a mere reader does not keep others from writing. That the second connection is
  // refused therefore shows that the transaction took the write lock at its start and cannot fail
  // to get it later, halfway through its work.
  auto out = board_.db().write_transaction<bool>([&](db::Connection& c) -> Result<bool> {
    // Only a read so far; another connection still cannot start writing.
    auto read = one_row(c, "SELECT title FROM tasks WHERE id = ?", read_first_text, "t_1");
    if (!read) return fail(read.error());
    auto begin = other->execute_batch("BEGIN IMMEDIATE");
    if (begin) (void)other->execute_batch("ROLLBACK");
    return !begin && begin.error().code() == 5;  // SQLITE_BUSY
  });
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_TRUE(*out);
}

// A clash on the id is retried with a new draw, up to six draws in all. Any other failure is
// returned after the first draw, because a new id would not cure it.
TEST_F(BoardLock, FreshIdsAreDrawnAgainOnAPrimaryKeyClashOnly) {
  struct Case {
    const char* name;
    int clashes;          // draws that return the taken id "t_1" first
    const char* columns;  // what else the insert writes
    int draws;            // expected draws
    bool ok;
  };
  // The taken key lets the last case fail on something other than the id: its insert has a free id
  // but repeats 'k'.
  board_.exec("UPDATE tasks SET idempotency_key = 'k' WHERE id = 't_1';");
  const std::vector<Case> cases = {
      {"no clash", 0, "NULL", 1, true},
      {"five clashes, then free", 5, "NULL", 6, true},
      {"six clashes", 6, "NULL", 6, false},
      {"another constraint", 0, "'k'", 1, false},
  };
  // Counts on across the cases, so an id made in one case is not drawn again in a later one. The
  // first case makes t_n1 and the second t_n2.
  int serial = 0;
  for (const auto& c : cases) {
    int draws = 0;
    auto draw = [&](std::string_view prefix) {
      // With five clashes, draws 1 to 5 return t_1 and draw 6 returns a new id. With six, the last
      // permitted draw is still t_1 and the call gives up.
      return ++draws <= c.clashes ? std::string("t_1") : std::string(prefix) + "n" + std::to_string(++serial);
    };
    auto made = board_.db().with([&](db::Connection& conn) {
      return with_fresh_id(
          "t_",
          [&](const std::string& id) -> Result<std::string> {
            auto done = run_change(conn,
                                   std::string("INSERT INTO tasks (id, title, idempotency_key) VALUES (?, 'x', ") +
                                       c.columns + ")",
                                   id);
            if (!done) return fail(done.error());
            return id;
          },
          draw);
    });
    EXPECT_EQ(draws, c.draws) << c.name;
    EXPECT_EQ(static_cast<bool>(made), c.ok) << c.name << (made ? "" : ": " + made.error().chain());
    // When the draws run out, the caller gets the error of the failed insert with its code intact,
    // not a general message about ids.
    if (!made && c.clashes > 0) {
      EXPECT_EQ(made.error().code(), 1555) << c.name;
    }
  }
}

}  // namespace
}  // namespace orv::board
