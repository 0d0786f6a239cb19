// RAII layer over the SQLite C API.
#include "sqlite/sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "sqlite/uri.h"
#include "util/text.h"

namespace orv::sqlite {

namespace {

thread_local std::uint64_t t_interrupted_statements = 0;

void note_interrupt(int rc) {
  if ((rc & 0xff) == SQLITE_INTERRUPT) ++t_interrupted_statements;
}

Error error_of(sqlite3* db, int rc) {
  note_interrupt(rc);
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int code = db ? sqlite3_extended_errcode(db) : rc;
  return Error(msg ? msg : sqlite3_errstr(rc), code);
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Whether every byte is below 0x80, eight at a time: such text is valid
// UTF-8 without decoding it, and most stored text (names, schemas, JSON)
// is.
bool all_ascii(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t high = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    high |= word;
  }
  for (; n > 0; ++p, --n) high |= static_cast<unsigned char>(*p);
  return (high & 0x8080808080808080ull) == 0;
}

// Narrows one file of a database to 0600 when it is this user's regular
// file and open to the group or others. Answers whether it did.
bool narrow_to_owner(const std::string& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  if ((st.st_mode & 077) == 0) return false;
  return ::chmod(file.c_str(), 0600) == 0;
}

// Tells the person once per process and database that its files had been
// readable by others.
void tell_made_private(const std::string& path) {
  static std::mutex mu;
  static std::set<std::string> told;
  {
    std::lock_guard lock(mu);
    if (!told.insert(path).second) return;
  }
  const std::string line =
      fmt::format("[orv] {} was readable by other users; made it private (0600)\n", path);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// A database opened read-write is one of orv's own stores (the core and
// memory files, the gateway's, caches), and they hold the person's prompts
// and memories: its file and the journal files beside it are kept to their
// owner. SQLite gives a new journal, write-ahead log or shared-memory file
// the mode of the main file, so narrowing the main file before the first
// write covers those made later; ones already there are narrowed too.
// Read-only opens (other programs' databases among them) are never touched.
// A main file still empty was just created by this open: it is narrowed
// without a word.
void keep_to_owner(sqlite3* db) {
  const char* main = sqlite3_db_filename(db, "main");
  if (main == nullptr || *main == '\0') return;
  const std::string path = main;
  struct stat st {};
  const bool had_content = ::lstat(path.c_str(), &st) == 0 && st.st_size > 0;
  bool narrowed = false;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) narrowed |= narrow_to_owner(path + suffix);
  if (narrowed && had_content) tell_made_private(path);
}

}  // namespace

struct StatementSlot {
  std::vector<sqlite3_stmt*> idle;
};

struct Connection::Extras {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // Node-based, so a slot stays where it is while the map grows and a lent
  // statement can hold on to it.
  std::unordered_map<std::string, StatementSlot, Hash, std::equal_to<>> slots;
  std::atomic<std::int64_t> wal_pages{0};

  Extras() = default;
  Extras(const Extras&) = delete;
  Extras& operator=(const Extras&) = delete;
  ~Extras() {
    for (auto& [sql, slot] : slots)
      for (sqlite3_stmt* st : slot.idle) sqlite3_finalize(st);
  }
};

Connection::Connection() = default;

Connection::Connection(sqlite3* db) : db_(db), extras_(std::make_unique<Extras>()) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), extras_(std::move(other.extras_)) {}

Result<Connection> Connection::open(const std::string& name, int flags) {
  // Without the library's memory statistics every allocation skips a global
  // mutex and a size lookup; reading a schema of a few hundred tables and
  // indexes on each open makes thousands of them. Nothing here reads the
  // statistics or sets a heap limit. Takes effect only before SQLite's first
  // use in the process (later it is refused, harmlessly).
  static const bool configured = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
  (void)configured;
  if (name.find('\0') != std::string::npos) return fail(Error("path contains a NUL character", SQLITE_MISUSE));
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = error_of(db, rc);
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  if ((flags & kReadWrite) != 0 && sqlite3_db_readonly(db, "main") == 0) keep_to_owner(db);
  return Connection(db);
}

Result<Connection> Connection::open_read_only(std::string_view path) {
  return open(read_only_uri(path), kReadOnly | kUri);
}

void Connection::set_busy_timeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

void InterruptHandle::interrupt() const {
  if (db_) sqlite3_interrupt(db_);
}

InterruptWatch::InterruptWatch() : start_(t_interrupted_statements) {}

bool InterruptWatch::interrupted() const { return t_interrupted_statements != start_; }

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    extras_.reset();
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    extras_ = std::move(other.extras_);
  }
  return *this;
}

Connection::~Connection() {
  // The kept statements go first, so that the close is not left waiting
  // for them.
  extras_.reset();
  if (db_) sqlite3_close_v2(db_);
}

Status Connection::execute_batch(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    note_interrupt(rc);
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return fail(Error(std::move(msg), sqlite3_extended_errcode(db_)));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(error_of(db_, rc));
  if (!stmt) return fail(Error("empty statement", SQLITE_MISUSE));
  return Statement(stmt, db_);
}

Result<Statement> Connection::cached(std::string_view sql) {
  if (!extras_) return fail(Error("no open connection", SQLITE_MISUSE));
  auto& slots = extras_->slots;
  auto at = slots.find(sql);
  if (at == slots.end()) at = slots.emplace(std::string(sql), StatementSlot{}).first;
  StatementSlot& slot = at->second;
  if (!slot.idle.empty()) {
    sqlite3_stmt* st = slot.idle.back();
    slot.idle.pop_back();
    return Statement(st, db_, &slot);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                              &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(error_of(db_, rc));
  if (!stmt) return fail(Error("empty statement", SQLITE_MISUSE));
  return Statement(stmt, db_, &slot);
}

namespace {

// Stands in for SQLite's automatic checkpoint: records the log's size and
// checkpoints nothing.
int note_wal_pages(void* pages, sqlite3*, const char*, int frames) {
  static_cast<std::atomic<std::int64_t>*>(pages)->store(frames, std::memory_order_relaxed);
  return SQLITE_OK;
}

}  // namespace

void Connection::defer_checkpoints() {
  if (!db_ || !extras_) return;
  // The hook takes the place of the automatic checkpoint's own.
  sqlite3_wal_hook(db_, note_wal_pages, &extras_->wal_pages);
}

std::int64_t Connection::wal_pages() const {
  return extras_ ? extras_->wal_pages.load(std::memory_order_relaxed) : 0;
}

Result<bool> Connection::table_exists(std::string_view table) {
  return query_exists("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1", std::string(table));
}

Result<bool> Connection::column_exists(std::string_view table, std::string_view column) {
  return query_exists("SELECT 1 FROM pragma_table_info(?1) WHERE name=?2", std::string(table), std::string(column));
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

std::string Connection::main_file() const {
  const char* name = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
  return name ? std::string(name) : std::string();
}

std::optional<bool> Connection::is_read_only(const std::string& schema) const {
  const int rc = sqlite3_db_readonly(db_, schema.c_str());
  if (rc < 0) return std::nullopt;
  return rc == 1;
}

Error Connection::last_error() const { return error_of(db_, sqlite3_errcode(db_)); }

void Statement::release() noexcept {
  if (!stmt_) return;
  if (slot_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    try {
      slot_->idle.push_back(stmt_);
    } catch (...) {
      sqlite3_finalize(stmt_);
    }
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  slot_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
    slot_ = std::exchange(other.slot_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

Status Statement::bind(int index, std::int64_t value) {
  if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) return fail(error_of(db_, rc));
  return {};
}

Status Statement::bind(int index, double value) {
  if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK) return fail(error_of(db_, rc));
  return {};
}

Status Statement::bind(int index, std::string_view value) {
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return fail(error_of(db_, rc));
  return {};
}

Status Statement::bind(int index, std::span<const std::byte> value) {
  // A null pointer would bind NULL; an empty BLOB needs a real one.
  static const std::byte empty{};
  const void* data = value.empty() ? &empty : value.data();
  int rc = sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return fail(error_of(db_, rc));
  return {};
}

Status Statement::bind_null(int index) {
  if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) return fail(error_of(db_, rc));
  return {};
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Status Statement::bind_exact(std::span<const std::string> values) {
  const int wanted = parameter_count();
  if (static_cast<std::size_t>(wanted) != values.size()) {
    return fail(Error(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                  values.size(), wanted),
                      kRangeCode));
  }
  for (std::size_t i = 0; i < values.size(); ++i)
    if (auto b = bind(static_cast<int>(i + 1), values[i]); !b) return b;
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error_of(db_, rc));
}

Status Statement::reset() {
  if (int rc = sqlite3_reset(stmt_); rc != SQLITE_OK) return fail(error_of(db_, rc));
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
int Statement::column_type(int c) const { return sqlite3_column_type(stmt_, c); }
bool Statement::column_is_null(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
std::int64_t Statement::column_int(int c) const { return sqlite3_column_int64(stmt_, c); }
double Statement::column_double(int c) const { return sqlite3_column_double(stmt_, c); }

std::string Statement::column_text(int c) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c))) : std::string();
}

std::optional<std::string> Statement::column_optional_text(int c) const {
  if (column_is_null(c)) return std::nullopt;
  return column_text(c);
}

std::optional<std::int64_t> Statement::column_optional_int(int c) const {
  if (column_is_null(c)) return std::nullopt;
  return column_int(c);
}

std::string Statement::column_name(int c) const {
  const char* n = sqlite3_column_name(stmt_, c);
  return n ? n : "";
}

Result<std::string_view> Statement::read_text_view(int c) const {
  const int type = column_type(c);
  if (type != SQLITE_TEXT) {
    return fail(Error(fmt::format("Invalid column type {} at index: {}, name: {}",
                                  storage_class_name(type), c, column_name(c)),
                      SQLITE_MISMATCH));
  }
  // The pointer first, then the size, as for a BLOB.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c));
  const std::string_view text = p ? std::string_view(p, n) : std::string_view();
  if (!all_ascii(text) && !util::is_valid_utf8(text)) {
    return fail(Error(fmt::format("Invalid UTF-8 text at index: {}, name: {}", c, column_name(c)),
                      SQLITE_MISMATCH));
  }
  return text;
}

Result<std::string> Statement::read_text(int c) const {
  auto text = read_text_view(c);
  if (!text) return fail(text.error());
  return std::string(*text);
}

Result<std::optional<std::string>> Statement::read_optional_text(int c) const {
  if (column_is_null(c)) return std::optional<std::string>();
  auto text = read_text(c);
  if (!text) return fail(text.error());
  return std::optional<std::string>(*std::move(text));
}

Result<std::int64_t> Statement::read_int(int c) const {
  const int type = column_type(c);
  if (type != SQLITE_INTEGER) {
    return fail(Error(fmt::format("Invalid column type {} at index: {}, name: {}",
                                  storage_class_name(type), c, column_name(c)),
                      SQLITE_MISMATCH));
  }
  return column_int(c);
}

Result<std::span<const std::byte>> Statement::read_blob(int c) const {
  const int type = column_type(c);
  if (type != SQLITE_BLOB) {
    return fail(Error(fmt::format("Invalid column type {} at index: {}, name: {}",
                                  storage_class_name(type), c, column_name(c)),
                      SQLITE_MISMATCH));
  }
  // The pointer first, then the size: the documented order for a BLOB.
  const auto* p = static_cast<const std::byte*>(sqlite3_column_blob(stmt_, c));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c));
  if (p == nullptr) return std::span<const std::byte>();
  return std::span<const std::byte>(p, n);
}

Result<std::optional<std::int64_t>> Statement::read_optional_int(int c) const {
  if (column_is_null(c)) return std::optional<std::int64_t>();
  auto value = read_int(c);
  if (!value) return fail(value.error());
  return std::optional<std::int64_t>(*value);
}

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char ch : name) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

}  // namespace orv::sqlite
