// A thin RAII layer over the SQLite C API, and the one way orv reaches
// SQLite: one connection, prepared statements with typed binds, plain and
// checked column readers, and failures as orv::Error whose code() is
// SQLite's extended result code.
//
// A Connection is not synchronised; Database (db/database.h) puts one behind
// a lock. Statements must not outlive the connection that prepared them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orv::sqlite {

// SQLite open flags used by the constructors (values of SQLITE_OPEN_*).
enum OpenFlags : int {
  kReadOnly = 0x00000001,
  kReadWrite = 0x00000002,
  kCreate = 0x00000004,
  kUri = 0x00000040,
  kNoMutex = 0x00008000,
};

// SQLITE_INTERRUPT: the code of a statement stopped by an interrupt.
inline constexpr int kInterruptCode = 9;

// The error "no row" of a one-row query that found none (SQLITE_DONE's code).
inline constexpr int kNoRowsCode = 101;
inline constexpr std::string_view kNoRowsMessage = "Query returned no rows";

// SQLITE_RANGE: the code of a parameter index the statement does not have,
// and of a bind_exact given another number of values than it takes.
inline constexpr int kRangeCode = 25;

class Statement;
// One SQL text's idle statements in a connection's cache (sqlite.cpp).
struct StatementSlot;

// Stops whatever statement is running on one connection, from any thread:
// the statement fails promptly with SQLITE_INTERRUPT. The holder must make
// sure the connection is still open when it interrupts.
class InterruptHandle {
 public:
  InterruptHandle() = default;
  bool valid() const { return db_ != nullptr; }
  void interrupt() const;

 private:
  friend class Connection;
  explicit InterruptHandle(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Tells whether a statement stepped (or prepared, or run as a script) on
// the calling thread failed with SQLITE_INTERRUPT since the watch began,
// whichever connection it ran on. An interrupt stops every statement of its
// connection, so a piece of work sharing a connection with one that is
// being stopped can lose statements it never asked to stop; the errors
// those statements return are often taken as "no rows" further up, and
// this is how the work learns that its answer may be short.
class InterruptWatch {
 public:
  InterruptWatch();
  bool interrupted() const;

 private:
  std::uint64_t start_;
};

class Connection {
 public:
  // Opens `name` (a path, ":memory:" or a "file:" URI when kUri is set).
  // A file opened read-write that belongs to this user is made 0600, and so
  // are its journal files beside it (-wal, -shm, -journal); when one held
  // data and had been open to others, standard error gets once per process
  // "[orv] <path> was readable by other users; made it private (0600)".
  // Read-only opens leave modes alone.
  static Result<Connection> open(const std::string& name, int flags);
  // Opens the file at `path` read-only through its URI (read_only_uri in
  // sqlite/uri.h), which still reads a live write-ahead log and never
  // creates the file.
  static Result<Connection> open_read_only(std::string_view path);

  Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool valid() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_; }

  // How long a statement waits for another connection's lock before it
  // fails with SQLITE_BUSY.
  void set_busy_timeout(int milliseconds);

  InterruptHandle interrupt_handle() const { return InterruptHandle(db_); }

  // Runs a script of one or more statements; the first failing statement
  // ends it with its error, the earlier ones staying applied.
  Status execute_batch(std::string_view sql);
  // Runs one statement with optional text/integer parameters (?1, ?2, ...)
  // and returns the number of rows it changed.
  template <class... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args);
  // The same through the statement cache (see cached()), for a fixed text
  // run many times.
  template <class... Args>
  Result<std::int64_t> execute_cached(std::string_view sql, const Args&... args);

  Result<Statement> prepare(std::string_view sql);
  // A statement of `sql` from this connection's cache: prepared on first
  // use and kept while the connection is open. Destroying the Statement
  // resets it, clears its bindings and gives it back, so the next use
  // starts clean and no borrowed statement keeps a read open. A statement
  // is never lent twice at once: a nested use of the same text gets one of
  // its own, which the cache keeps too. SQLite prepares a kept statement
  // again by itself after a schema change. For the fixed texts of hot
  // lookups: every distinct text stays prepared until the connection
  // closes.
  Result<Statement> cached(std::string_view sql);

  // One-row queries: the first column of the first row. An empty result is
  // the error with code kNoRowsCode.
  template <class... Args>
  Result<std::int64_t> query_int(std::string_view sql, const Args&... args);
  template <class... Args>
  Result<std::optional<std::int64_t>> query_optional_int(std::string_view sql, const Args&... args);
  template <class... Args>
  Result<std::optional<std::string>> query_optional_text(std::string_view sql, const Args&... args);
  // True when the query yields at least one row.
  template <class... Args>
  Result<bool> query_exists(std::string_view sql, const Args&... args);

  // Whether `table` exists, and whether it has `column` (pragma table_info).
  Result<bool> table_exists(std::string_view table);
  Result<bool> column_exists(std::string_view table, std::string_view column);

  std::int64_t changes() const;
  // Rows changed through this connection since it opened.
  std::int64_t total_changes() const;
  std::int64_t last_insert_rowid() const;
  // True while a transaction is open on the connection.
  bool in_transaction() const;
  // Whether the attached database `schema` ("main" for the file itself) is
  // open read-only; nothing when no database of that name is attached.
  std::optional<bool> is_read_only(const std::string& schema = "main") const;
  // The file behind the main database; empty for an in-memory or temporary
  // database.
  std::string main_file() const;

  // The connection's current error as orv::Error.
  Error last_error() const;

  // Leaves the write-ahead log's checkpoints to the caller: a commit
  // through this connection no longer checkpoints when the log passes
  // wal_autocheckpoint's size (the pragma reads 0 afterwards) but notes the
  // log's size, which wal_pages() reads. A later "PRAGMA
  // wal_autocheckpoint = N" brings the automatic checkpoints back.
  void defer_checkpoints();
  // The log's size in pages after the latest commit through this
  // connection since defer_checkpoints (0 before one). Safe from any thread
  // while the connection is open.
  std::int64_t wal_pages() const;

 private:
  struct Extras;
  explicit Connection(sqlite3* db);
  // A statement stepped onto its first row; no row is the kNoRowsCode error.
  template <class... Args>
  Result<Statement> first_row(std::string_view sql, const Args&... args);
  sqlite3* db_ = nullptr;
  // The statement cache and the log size; made with the open connection
  // and never replaced while it lives, so other threads may read it.
  std::unique_ptr<Extras> extras_;
};

// A prepared statement. bind_* take 1-based parameter indexes.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)),
        db_(std::exchange(other.db_, nullptr)),
        slot_(std::exchange(other.slot_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Status bind(int index, std::int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, double value);
  Status bind(int index, std::string_view value);
  Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Status bind_null(int index);
  // Binds a BLOB (copied by SQLite; an empty span binds a zero-length BLOB).
  Status bind(int index, std::span<const std::byte> value);
  template <class T>
  Status bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }
  template <class... Args>
  Status bind_all(const Args&... args);
  // The number of parameters the statement takes: the largest index it
  // names ("?3" alone takes three).
  int parameter_count() const;
  // Binds `values` as text to 1..n when the statement takes exactly n
  // parameters. Any other count binds nothing and fails with "Wrong number
  // of parameters passed to query. Got <n>, needed <count>" and kRangeCode.
  Status bind_exact(std::span<const std::string> values);

  // Advances to the next row: true with a row, false when done.
  Result<bool> step();
  Status reset();

  int column_count() const;
  // The storage class of the column's value in the current row
  // (SQLITE_INTEGER 1, SQLITE_FLOAT 2, SQLITE_TEXT 3, SQLITE_BLOB 4, SQLITE_NULL 5).
  int column_type(int column) const;
  bool column_is_null(int column) const;
  std::int64_t column_int(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::optional<std::int64_t> column_optional_int(int column) const;
  std::string column_name(int column) const;

  // Checked readers: each takes one storage class (the optional forms also
  // NULL), converts none into another, and takes text only when it is valid
  // UTF-8. A failure names the column, with the code SQLITE_MISMATCH:
  // "Invalid column type Integer at index: 2, name: mapped_id" (the storage
  // class found: Integer, Real, Text, Blob or Null), "Invalid UTF-8 text at
  // index: 2, name: mapped_id".
  Result<std::string> read_text(int column) const;
  // The same check without a copy: the text is valid until the statement
  // steps, resets or is destroyed.
  Result<std::string_view> read_text_view(int column) const;
  Result<std::optional<std::string>> read_optional_text(int column) const;
  Result<std::int64_t> read_int(int column) const;
  Result<std::optional<std::int64_t>> read_optional_int(int column) const;
  // A BLOB's bytes, valid until the statement steps, resets or is destroyed.
  // Takes only the Blob storage class.
  Result<std::span<const std::byte>> read_blob(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db, StatementSlot* slot = nullptr)
      : stmt_(stmt), db_(db), slot_(slot) {}
  // Finalizes the statement, or gives a cached one back to its slot.
  void release() noexcept;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  StatementSlot* slot_ = nullptr;  // set for a statement lent by Connection::cached
};

template <class... Args>
Status Statement::bind_all(const Args&... args) {
  int index = 0;
  Status status;
  ((status = status ? bind(++index, args) : status), ...);
  return status;
}

template <class... Args>
Result<std::int64_t> Connection::execute(std::string_view sql, const Args&... args) {
  auto st = prepare(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(args...); !b) return fail(b.error());
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
  }
  return changes();
}

template <class... Args>
Result<std::int64_t> Connection::execute_cached(std::string_view sql, const Args&... args) {
  auto st = cached(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(args...); !b) return fail(b.error());
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
  }
  return changes();
}

template <class... Args>
Result<std::int64_t> Connection::query_int(std::string_view sql, const Args&... args) {
  auto v = query_optional_int(sql, args...);
  if (!v) return fail(v.error());
  return v->value_or(0);
}

template <class... Args>
Result<Statement> Connection::first_row(std::string_view sql, const Args&... args) {
  auto st = prepare(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(args...); !b) return fail(b.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(Error(std::string(kNoRowsMessage), kNoRowsCode));
  return st;
}

template <class... Args>
Result<std::optional<std::int64_t>> Connection::query_optional_int(std::string_view sql, const Args&... args) {
  auto st = first_row(sql, args...);
  if (!st) return fail(st.error());
  return st->column_optional_int(0);
}

template <class... Args>
Result<std::optional<std::string>> Connection::query_optional_text(std::string_view sql, const Args&... args) {
  auto st = first_row(sql, args...);
  if (!st) return fail(st.error());
  return st->column_optional_text(0);
}

template <class... Args>
Result<bool> Connection::query_exists(std::string_view sql, const Args&... args) {
  auto st = prepare(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(args...); !b) return fail(b.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  return *row;
}

// Quotes an identifier for SQL: "name" with inner double quotes doubled.
std::string quote_identifier(std::string_view name);

}  // namespace orv::sqlite
