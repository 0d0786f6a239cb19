// The checked column readers over every storage class, the read-only open:
// it reads, never writes and never creates the file, the files of a
// read-write open kept to their owner, binding an exact number of values,
// the statement cache and the deferred checkpoints.
#include "sqlite/sqlite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace orv::sqlite {
namespace {

namespace fs = std::filesystem;

// What each checked reader makes of one value; "<none>" for NULL read as
// an optional, else the value or the error with its code.
struct Outcomes {
  std::string text, optional_text, integer, optional_integer, blob;
};

template <class T>
std::string shown(const Result<T>& r) {
  if (!r) return r.error().message() + " [" + std::to_string(r.error().code()) + "]";
  if constexpr (std::is_same_v<T, std::string>)
    return *r;
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return std::to_string(*r);
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    return r->value_or("<none>");
  else if constexpr (std::is_same_v<T, std::span<const std::byte>>)
    return "bytes:" + std::string(reinterpret_cast<const char*>(r->data()), r->size());
  else
    return r->has_value() ? std::to_string(**r) : "<none>";
}

TEST(SqliteCheckedReaders, TakeOneStorageClassAndNameTheColumnOtherwise) {
  auto c = Connection::open(":memory:", kReadWrite | kCreate);
  ASSERT_TRUE(c) << c.error().chain();
  struct Case {
    std::string select;
    Outcomes expected;
  };
  const auto wrong = [](std::string_view found) {
    return "Invalid column type " + std::string(found) + " at index: 0, name: v [20]";
  };
  const std::string bad_utf8 = "Invalid UTF-8 text at index: 0, name: v [20]";
  const std::vector<Case> cases = {
      {"'h\u00e9'", {"h\u00e9", "h\u00e9", wrong("Text"), wrong("Text"), wrong("Text")}},
      {"''", {"", "", wrong("Text"), wrong("Text"), wrong("Text")}},
      {"CAST(X'FF' AS TEXT)", {bad_utf8, bad_utf8, wrong("Text"), wrong("Text"), wrong("Text")}},
      {"42", {wrong("Integer"), wrong("Integer"), "42", "42", wrong("Integer")}},
      {"1.5", {wrong("Real"), wrong("Real"), wrong("Real"), wrong("Real"), wrong("Real")}},
      {"X'6869'", {wrong("Blob"), wrong("Blob"), wrong("Blob"), wrong("Blob"), "bytes:hi"}},
      {"X''", {wrong("Blob"), wrong("Blob"), wrong("Blob"), wrong("Blob"), "bytes:"}},
      {"NULL", {wrong("Null"), "<none>", wrong("Null"), "<none>", wrong("Null")}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.select);
    auto st = c->prepare("SELECT " + k.select + " AS v");
    ASSERT_TRUE(st) << st.error().chain();
    ASSERT_EQ(st->step(), true);
    EXPECT_EQ(shown(st->read_text(0)), k.expected.text);
    EXPECT_EQ(shown(st->read_optional_text(0)), k.expected.optional_text);
    EXPECT_EQ(shown(st->read_int(0)), k.expected.integer);
    EXPECT_EQ(shown(st->read_optional_int(0)), k.expected.optional_integer);
    EXPECT_EQ(shown(st->read_blob(0)), k.expected.blob);
  }
}

// The count is the largest index named, so a statement that skips one still
// wants a value for it; a refused count binds nothing.
TEST(SqliteExactBinding, BindsWhenTheCountMatchesAndRefusesOtherwise) {
  auto c = Connection::open(":memory:", kReadWrite | kCreate);
  ASSERT_TRUE(c) << c.error().message();
  struct Case {
    std::string sql;
    std::vector<std::string> values;
    int count;
    std::string outcome;  // the first column's text, or the error [code]
  };
  const std::vector<Case> cases = {
      {"SELECT 'none'", {}, 0, "none"},
      {"SELECT ?1 || ?2", {"a", "b"}, 2, "ab"},
      {"SELECT ? || ? || ?", {"a", "b", "c"}, 3, "abc"},
      {"SELECT ?3", {"a", "b", "c"}, 3, "c"},
      {"SELECT ?1 || ?1", {"a"}, 1, "aa"},
      {"SELECT ? || ? || ?", {"a", "b"}, 3,
       "Wrong number of parameters passed to query. Got 2, needed 3 [25]"},
      {"SELECT ?1", {"a", "b"}, 1,
       "Wrong number of parameters passed to query. Got 2, needed 1 [25]"},
      {"SELECT 'none'", {"a"}, 0,
       "Wrong number of parameters passed to query. Got 1, needed 0 [25]"},
      {"SELECT ?3", {"a"}, 3, "Wrong number of parameters passed to query. Got 1, needed 3 [25]"},
  };
  for (const auto& k : cases) {
    auto st = c->prepare(k.sql);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(st->parameter_count(), k.count) << k.sql;
    std::string outcome;
    if (auto b = st->bind_exact(k.values); !b) {
      outcome = b.error().message() + " [" + std::to_string(b.error().code()) + "]";
      // Nothing was bound: the statement still reads NULL.
      auto row = st->step();
      ASSERT_TRUE(row && *row);
      EXPECT_TRUE(st->column_is_null(0) || k.count == 0) << k.sql;
    } else {
      auto row = st->step();
      ASSERT_TRUE(row && *row) << k.sql;
      outcome = st->column_text(0);
    }
    EXPECT_EQ(outcome, k.outcome) << k.sql;
  }
}

TEST(SqliteBlobs, BoundBytesReadBackExactly) {
  auto c = Connection::open(":memory:", kReadWrite | kCreate);
  ASSERT_TRUE(c) << c.error().chain();
  ASSERT_TRUE(c->execute_batch("CREATE TABLE t (i INTEGER, b BLOB)"));
  const std::vector<std::byte> bytes = {std::byte{0}, std::byte{0xff}, std::byte{0x80}, std::byte{0}};
  ASSERT_TRUE(c->execute("INSERT INTO t VALUES (1, ?1)", std::span<const std::byte>(bytes)));
  ASSERT_TRUE(c->execute("INSERT INTO t VALUES (2, ?1)", std::span<const std::byte>()));
  auto st = c->prepare("SELECT typeof(b), b FROM t ORDER BY i");
  ASSERT_TRUE(st) << st.error().chain();
  ASSERT_EQ(st->step(), true);
  auto first = st->read_blob(1);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(std::vector<std::byte>(first->begin(), first->end()), bytes);
  // An empty span is a zero-length BLOB, not NULL.
  ASSERT_EQ(st->step(), true);
  EXPECT_EQ(st->column_text(0), "blob");
  auto second = st->read_blob(1);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_TRUE(second->empty());
}

TEST(SqliteReadOnlyOpen, ReadsButNeverWritesOrCreates) {
  orv::testing::TempDir dir;
  // Characters that mean something in a URI must stay part of the name.
  const fs::path file = dir.path() / "a?b#c%d e.db";
  {
    auto w = Connection::open(file.string(), kReadWrite | kCreate);
    ASSERT_TRUE(w) << w.error().chain();
    ASSERT_TRUE(w->execute_batch("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('x');"));
  }
  auto r = Connection::open_read_only(file.native());
  ASSERT_TRUE(r) << r.error().chain();
  r->set_busy_timeout(100);
  auto v = r->query_optional_text("SELECT v FROM t");
  ASSERT_TRUE(v) << v.error().chain();
  EXPECT_EQ(*v, "x");
  EXPECT_FALSE(r->execute("INSERT INTO t VALUES ('y')"));

  EXPECT_FALSE(Connection::open_read_only((dir.path() / "missing.db").native()));
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"a?b#c%d e.db"});
}

unsigned mode_of(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A database in WAL mode with a write done and its connection still open, so
// that -wal and -shm exist beside it.
Connection open_with_journals(const fs::path& file) {
  auto c = Connection::open(file.string(), kReadWrite | kCreate);
  EXPECT_TRUE(c) << c.error().chain();
  EXPECT_TRUE(c->execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('secret');"));
  return std::move(*c);
}

TEST(SqlitePrivateFiles, ANewDatabaseAndItsJournalsAreMadeOwnerOnlyWithoutANotice) {
  orv::testing::TempDir dir;
  const fs::path file = dir.path() / "new.db";
  const mode_t old_mask = ::umask(022);
  ::testing::internal::CaptureStderr();
  Connection c = open_with_journals(file);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::umask(old_mask);
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_EQ(mode_of(file.string() + suffix), 0600u) << suffix;
  EXPECT_EQ(err, "");
}

TEST(SqlitePrivateFiles, AReadableDatabaseIsNarrowedOnItsFirstReadWriteOpenWithOneNotice) {
  orv::testing::TempDir dir;
  const fs::path file = dir.path() / "old.db";
  Connection holder = open_with_journals(file);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::permissions(file.string() + suffix, fs::perms(0644));

  // A read-only open is no owner's claim on the file: nothing changes.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(Connection::open_read_only(file.native()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(mode_of(file), 0644u);

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(Connection::open(file.string(), kReadWrite));
  ASSERT_TRUE(Connection::open(file.string(), kReadWrite | kCreate));
  const std::string err = ::testing::internal::GetCapturedStderr();
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_EQ(mode_of(file.string() + suffix), 0600u) << suffix;
  EXPECT_EQ(err, "[orv] " + file.string() + " was readable by other users; made it private (0600)\n");

  // Readable again later in the same process: narrowed, not told twice.
  fs::permissions(file, fs::perms(0644));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(Connection::open(file.string(), kReadWrite));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(SqlitePrivateFiles, AnotherUsersDatabaseKeepsItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  orv::testing::TempDir dir;
  const fs::path file = dir.path() / "theirs.db";
  { Connection c = open_with_journals(file); }
  ASSERT_EQ(::chown(file.c_str(), 54321, 54321), 0);
  fs::permissions(file, fs::perms(0644));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(Connection::open(file.string(), kReadWrite));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(mode_of(file), 0644u);
}

TEST(SqliteInterrupt, StopsTheRunningStatementFromAnotherThread) {
  auto c = Connection::open(":memory:", kReadWrite | kCreate | kNoMutex);
  ASSERT_TRUE(c);
  const InterruptHandle handle = c->interrupt_handle();
  ASSERT_TRUE(handle.valid());
  EXPECT_FALSE(InterruptHandle().valid());
  InterruptHandle().interrupt();  // an empty handle does nothing

  std::atomic<bool> finished{false};
  std::optional<Result<std::int64_t>> got;
  bool worker_saw = false, worker_clean_before = true;
  const InterruptWatch here;
  std::thread worker([&] {
    const InterruptWatch watch;
    worker_clean_before = !watch.interrupted();
    // Counts far past any time a test may take, unless interrupted.
    got = c->query_int("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT max(i) FROM n");
    worker_saw = watch.interrupted();
    finished = true;
  });
  // The statement may not have started yet: keep interrupting until it ends.
  while (!finished) {
    handle.interrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  worker.join();
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error().code(), 9);  // SQLITE_INTERRUPT
  // The watch sees the interrupted statements of its own thread only.
  EXPECT_TRUE(worker_clean_before);
  EXPECT_TRUE(worker_saw);
  EXPECT_FALSE(here.interrupted());

  // The connection works on afterwards.
  auto one = c->query_int("SELECT 1");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, 1);
}

// A table of three rows (1,'a'), (2,'b'), (3,'c') on a fresh in-memory
// connection.
Connection abc() {
  auto c = Connection::open(":memory:", kReadWrite | kCreate);
  EXPECT_TRUE(c) << c.error().chain();
  EXPECT_TRUE(c->execute_batch("CREATE TABLE t (i INTEGER, v TEXT); INSERT INTO t VALUES (1,'a'), (2,'b'), (3,'c');"));
  return std::move(*c);
}

std::string next_text(Statement& st) {
  auto row = st.step();
  if (!row) return "error: " + row.error().message();
  return *row ? st.column_text(0) : "<done>";
}

constexpr std::string_view kFrom = "SELECT v FROM t WHERE i >= ?1 ORDER BY i";

TEST(SqliteStatementCache, NestedUsesGetStatementsOfTheirOwnAndEachComesBackClean) {
  Connection c = abc();
  {
    auto outer = c.cached(kFrom);
    ASSERT_TRUE(outer) << outer.error().chain();
    ASSERT_TRUE(outer->bind(1, 2));
    EXPECT_EQ(next_text(*outer), "b");
    {
      // The same text while the first is out: a statement of its own, with
      // its own bindings and position.
      auto inner = c.cached(kFrom);
      ASSERT_TRUE(inner) << inner.error().chain();
      ASSERT_TRUE(inner->bind(1, 1));
      EXPECT_EQ(next_text(*inner), "a");
      EXPECT_EQ(next_text(*inner), "b");
    }
    EXPECT_EQ(next_text(*outer), "c");
  }
  // Both came back mid-walk. Each use after that starts at the first row,
  // with no value left bound: an unbound ?1 is NULL and matches nothing.
  for (int use = 0; use < 3; ++use) {
    SCOPED_TRACE(use);
    auto again = c.cached(kFrom);
    ASSERT_TRUE(again) << again.error().chain();
    EXPECT_EQ(next_text(*again), "<done>");
    auto nested = c.cached(kFrom);
    ASSERT_TRUE(nested) << nested.error().chain();
    ASSERT_TRUE(nested->bind(1, 1));
    EXPECT_EQ(next_text(*nested), "a");
  }
  // A statement moved over another gives the overwritten one back.
  auto first = c.cached(kFrom);
  auto second = c.cached(kFrom);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(second->bind(1, 3));
  *first = std::move(*second);
  EXPECT_EQ(next_text(*first), "c");
  EXPECT_FALSE(c.cached("SELECT nothing FROM nowhere"));
}

TEST(SqliteStatementCache, AStatementGivenBackMidWalkHoldsNoReadOpen) {
  orv::testing::TempDir dir;
  const fs::path file = dir.path() / "walk.db";
  Connection reader = open_with_journals(file);
  ASSERT_TRUE(reader.execute_batch("INSERT INTO t VALUES ('two'), ('three');"));
  {
    auto st = reader.cached("SELECT v FROM t");
    ASSERT_TRUE(st) << st.error().chain();
    ASSERT_EQ(st->step(), true);
  }
  auto writer = Connection::open(file.string(), kReadWrite);
  ASSERT_TRUE(writer) << writer.error().chain();
  ASSERT_TRUE(writer->execute_batch("INSERT INTO t VALUES ('four');"));
  // A truncating checkpoint gives up at once (no busy wait set) while any
  // reader still holds a snapshot.
  auto st = writer->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_TRUE(st) << st.error().chain();
  ASSERT_EQ(st->step(), true);
  EXPECT_EQ(st->column_int(0), 0) << "busy: a given-back statement still reads";
  EXPECT_EQ(st->column_int(1), 0);
}

TEST(SqliteStatementCache, AKeptStatementFollowsSchemaChanges) {
  Connection c = abc();
  auto columns = [&c]() -> std::string {
    auto st = c.cached("SELECT * FROM t ORDER BY i LIMIT 1");
    if (!st) return "prepare: " + st.error().message();
    auto row = st->step();
    if (!row) return "step: " + row.error().message();
    std::string out;
    for (int i = 0; i < st->column_count(); ++i) out += st->column_name(i) + "=" + st->column_text(i) + " ";
    return out;
  };
  EXPECT_EQ(columns(), "i=1 v=a ");
  ASSERT_TRUE(c.execute_batch("ALTER TABLE t ADD COLUMN w TEXT DEFAULT 'x'"));
  EXPECT_EQ(columns(), "i=1 v=a w=x ");
  ASSERT_TRUE(c.execute_batch("DROP TABLE t"));
  EXPECT_EQ(columns(), "step: no such table: t");
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (i INTEGER, z TEXT); INSERT INTO t VALUES (7, 'new');"));
  EXPECT_EQ(columns(), "i=7 z=new ");
}

TEST(SqliteStatementCache, EachConnectionKeepsItsOwn) {
  Connection one = abc();
  Connection two = abc();
  ASSERT_TRUE(two.execute_batch("UPDATE t SET v = upper(v)"));
  auto first_of = [](Connection& c) {
    auto st = c.cached(kFrom);
    if (!st) return st.error().message();
    (void)st->bind(1, 1);
    return next_text(*st);
  };
  EXPECT_EQ(first_of(one), "a");
  EXPECT_EQ(first_of(two), "A");
  EXPECT_EQ(first_of(one), "a");
  // The cache moves with its connection; a statement lent before the move
  // comes back to it.
  auto lent = one.cached(kFrom);
  ASSERT_TRUE(lent);
  Connection moved = std::move(one);
  lent = Statement();
  EXPECT_EQ(first_of(moved), "a");
  // Moved over, a connection's kept statements close with it.
  moved = std::move(two);
  EXPECT_EQ(first_of(moved), "A");
}

// The main file's size: what checkpoints have copied into it.
std::uintmax_t bytes_in(const fs::path& file) {
  std::error_code ec;
  const auto n = fs::file_size(file, ec);
  return ec ? 0 : n;
}

// About 1,200 pages in one commit, past SQLite's automatic checkpoint of 1000.
constexpr std::string_view kManyPages =
    "CREATE TABLE bulk (b BLOB);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
    "INSERT INTO bulk SELECT randomblob(3000) FROM n;";

TEST(SqliteDeferredCheckpoints, ACommitNoLongerCheckpointsButNotesTheLogSize) {
  orv::testing::TempDir dir;
  auto open_wal = [](const fs::path& file) {
    auto c = Connection::open(file.string(), kReadWrite | kCreate);
    EXPECT_TRUE(c) << c.error().chain();
    EXPECT_TRUE(c->execute_batch("PRAGMA journal_mode=WAL;"));
    return std::move(*c);
  };
  Connection plain = open_wal(dir.path() / "plain.db");
  Connection deferred = open_wal(dir.path() / "deferred.db");
  deferred.defer_checkpoints();
  EXPECT_EQ(deferred.query_int("PRAGMA wal_autocheckpoint"), 0);
  EXPECT_EQ(plain.query_int("PRAGMA wal_autocheckpoint"), 1000);
  EXPECT_EQ(deferred.wal_pages(), 0);

  ASSERT_TRUE(plain.execute_batch(kManyPages));
  ASSERT_TRUE(deferred.execute_batch(kManyPages));
  // The plain connection's commit copied the log into its file; the
  // deferred one's left it all in the log.
  EXPECT_GT(bytes_in(dir.path() / "plain.db"), 1200u * 3000u);
  EXPECT_LT(bytes_in(dir.path() / "deferred.db"), 100'000u);
  EXPECT_GE(deferred.wal_pages(), 1200);
  EXPECT_EQ(plain.wal_pages(), 0);

  // The setting brings SQLite's own checkpoints back.
  ASSERT_TRUE(deferred.execute_batch("PRAGMA wal_autocheckpoint = 1000; INSERT INTO bulk VALUES (1);"));
  EXPECT_GT(bytes_in(dir.path() / "deferred.db"), 1200u * 3000u);
}

}  // namespace
}  // namespace orv::sqlite
