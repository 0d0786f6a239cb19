// Opening the core and memory database files, and the quick checks that let
// an up-to-date core file skip its schema steps.
#include "db/database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "db/busy_retry.h"
#include "db/migrations/migrations.h"
#include "db/probes.h"
#include "db/sqlite_names.h"
#include "util/env.h"
#include "util/errctx.h"

namespace orv::db {

namespace {

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// A connection setting: either a pragma whose one-row answer is read and
// thrown away (`query`), or one executed without a result. A setting with
// `busy_retry` is tried again while SQLite answers SQLITE_BUSY, for that long
// in all.
struct Setting {
  std::string_view sql;
  bool query;
  std::chrono::milliseconds busy_retry{0};
};

Status apply_once(Connection& c, const Setting& s) {
  if (!s.query) return c.execute_batch(s.sql);
  auto st = c.prepare(s.sql);
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(Error(std::string(kNoRowsMessage), kNoRowsCode));
  return {};
}

Status apply_settings(Connection& c, std::span<const Setting> settings) {
  for (const auto& s : settings) {
    Status st = s.busy_retry.count() > 0 ? retry_while_busy(s.busy_retry, [&] { return apply_once(c, s); })
                                          : apply_once(c, s);
    if (!st) return st;
  }
  return {};
}

constexpr int kReadWriteFlags = kReadWrite | kCreate | kUri | kNoMutex;
constexpr int kReadOnlyUriFlags = kReadOnly | kUri | kNoMutex;

// The busy wait comes first: switching to WAL needs the file's lock, and two
// processes opening one file at once must wait for each other, not fail. The
// switch itself waits as long as the busy time-out (see db/busy_retry.h).
constexpr Setting kWriterSettings[] = {
    {"PRAGMA busy_timeout = 5000", true},
    {"PRAGMA journal_mode = WAL", true, std::chrono::milliseconds(5000)},
    {"PRAGMA synchronous = NORMAL", false},
    {"PRAGMA wal_autocheckpoint = 1000", true},
};
constexpr Setting kForeignKeysOn[] = {{"PRAGMA foreign_keys = ON", false}};

// Rows of servers that are gone. On a new file the first table is missing,
// the batch stops there, and that is fine.
constexpr std::string_view kOrphanCleanup =
    "DELETE FROM server_credentials WHERE server_id NOT IN (SELECT id FROM mcp_servers);\n"
    "DELETE FROM dynamic_oauth_clients WHERE server_id NOT IN (SELECT id FROM mcp_servers);\n"
    "DELETE FROM protected_resource_metadata WHERE server_id NOT IN (SELECT id FROM mcp_servers);\n"
    "DELETE FROM intent_embeddings WHERE server_name NOT IN (SELECT name FROM mcp_servers);";

// The version from which a core file may take the fast path.
constexpr std::int32_t kSchemaHead = 109;

// The completeness stamp, kept in the core file's user_version (which
// nothing else of the core file uses): written only in a transaction that
// has just found the file complete (schema_is_current and the head
// version, no secret left in the clear), as that moment's schema cookie
// mixed with a generation. SQLite
// changes the cookie with every change of the schema, so a stamp that
// still matches means the schema is exactly the one found complete; a file
// with the stamp and a missing piece cannot arise. The rows the check reads
// (the head version, migration 91's row) are data, not schema, and are
// asked for again on every open. Raise the generation whenever what a
// complete file holds changes without a new head version (the marks, the
// memory tables, the stored secrets), so that every stamped file is checked
// in full once. 2: no secret is left in the clear (earlier builds recorded
// migration 91 without sealing them).
constexpr std::uint32_t kStampGeneration = 2;

std::int64_t stamp_of(std::int64_t cookie) {
  // Bijective in the cookie: a changed schema never meets an old stamp.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(cookie) ^ (kStampGeneration << 24));
}

// One statement for what the fast path needs beyond the stamp: the head
// version and migration 91's row, and whether the orphan clean-up has
// anything to delete (the same conditions as its statements, asked without
// taking the write lock). It fails to prepare on a file that lacks any of
// the tables it names.
constexpr std::string_view kHeadQuery =
    "SELECT (SELECT MAX(version) FROM schema_version), "
    "EXISTS (SELECT 1 FROM schema_version WHERE version = 91), "
    "EXISTS (SELECT 1 FROM server_credentials WHERE server_id NOT IN (SELECT id FROM mcp_servers)) "
    "OR EXISTS (SELECT 1 FROM dynamic_oauth_clients WHERE server_id NOT IN (SELECT id FROM mcp_servers)) "
    "OR EXISTS (SELECT 1 FROM protected_resource_metadata WHERE server_id NOT IN (SELECT id FROM mcp_servers)) "
    "OR EXISTS (SELECT 1 FROM intent_embeddings WHERE server_name NOT IN (SELECT name FROM mcp_servers))";

struct HeadCheck {
  bool stamped = false;  // complete when last checked, and still at the head
  bool orphans = true;   // the clean-up may have rows to delete
};

// Reads only the file header and the few rows above: no write lock, no
// catalogue scan.
HeadCheck check_head(Connection& c) {
  HeadCheck out;
  auto stamp = c.query_int("PRAGMA user_version");
  auto cookie = c.query_int("PRAGMA schema_version");
  auto st = c.prepare(kHeadQuery);
  if (!st) return out;
  auto row = st->step();
  if (!row || !*row) return out;
  const auto head = st->column_optional_int(0);
  out.orphans = st->column_int(2) != 0;
  out.stamped = stamp && cookie && *stamp != 0 && *stamp == stamp_of(*cookie) && head && *head >= kSchemaHead &&
                *head <= std::numeric_limits<std::int32_t>::max() && st->column_int(1) != 0;
  return out;
}

bool is_current(Connection& c) {
  struct Mark {
    std::string_view sql;
    std::int64_t at_least;
  };
  // The catalogue marks are asked in one query. Among them is the last
  // index of the memory tables, the last thing the schema steps commit:
  // without it an earlier open was cut short after its migrations. Migration 91's
  // own row is asked for too, because 91 stays unrecorded while it leaves
  // secrets unsealed and the versions after it are recorded all the same.
  static constexpr Mark marks[] = {
      {"SELECT COUNT(*) FROM sqlite_master WHERE (type='table' AND name IN "
       "('scheduled_tasks','loop_findings','loop_watches','circles','circle_members','router_v2_shadow')) OR "
       "(type='index' AND name='idx_memory_fact_groups_superseded')",
       7},
      {"SELECT COUNT(*) FROM pragma_table_info('mcp_servers') WHERE name IN ('lifecycle_type','reminder_message')", 2},
      {"SELECT COUNT(*) FROM pragma_table_info('scheduled_tasks') WHERE name IN ('run_count','depends_on')", 2},
      {"SELECT COUNT(*) FROM pragma_table_info('turn_replays') WHERE name='rubric'", 1},
      {"SELECT COUNT(*) FROM schema_version WHERE version = 91", 1},
  };
  for (const auto& m : marks) {
    auto n = c.query_int(m.sql);
    if (!n || *n < m.at_least) return false;
  }
  auto receipts = count_circle_receipts_table(c);
  if (!receipts || *receipts == 0) return false;
  auto lateness = count_lateness_graded_column(c);
  return lateness && *lateness != 0;
}

// Stamps the file when, inside the stamping transaction itself, it is found
// at the head and complete: its schema current and every stored secret
// sealed. Secrets still in the clear are sealed first; while some stay so
// (no usable key), the file is not stamped, so every open comes back here
// and says so. Failures (a read-only file, a writer holding the lock past
// the busy time-out) leave the file unstamped: the next open checks in full
// again.
void stamp_if_complete(Database& db) {
  std::optional<ClearSecrets> secrets;
  db.with([&secrets](Connection& c) {
    if (!c.execute_batch("BEGIN IMMEDIATE")) return;
    bool ok = false;
    if (auto version = read_schema_version(c); version && *version >= kSchemaHead && is_current(c)) {
      if (auto sealed = seal_clear_secrets(c)) {
        secrets = *std::move(sealed);
        ok = true;
        if (secrets->left_clear == 0) {
          auto cookie = c.query_int("PRAGMA schema_version");
          ok = cookie && c.execute_batch(fmt::format("PRAGMA user_version = {}", stamp_of(*cookie)));
        }
      }
    }
    if (!ok || !c.execute_batch("COMMIT")) {
      if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
      secrets.reset();
    }
  });
  if (secrets) report_clear_secrets(*secrets);
}

// The file name of a path as Windows path rules read it: after the last "/"
// or "\", ignoring trailing separators and "." components.
std::string_view last_component(std::string_view path) {
  for (;;) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    if (path == ".") return {};
    if (path.size() >= 2 && path.back() == '.' && (path[path.size() - 2] == '/' || path[path.size() - 2] == '\\')) {
      path.remove_suffix(1);
      continue;
    }
    break;
  }
  auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Rust-like debug text of a message, for the DEBUG count line.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    if (ch == '\n') {
      out += "\\n";
      continue;
    }
    out += ch;
  }
  return out + "\"";
}

Result<DatabasePtr> open_read_only_snapshot(std::string_view path, bool foreign_keys) {
  // A snapshot open that ignores the write-ahead log (immutable=1) would
  // miss every commit a live writer has not yet checkpointed; a plain
  // read-only open reads them and waits briefly for a writer's lock instead.
  auto conn = Connection::open(read_only_uri(path), kReadOnlyUriFlags);
  if (!conn) return fail(conn.error());
  constexpr Setting busy[] = {{"PRAGMA busy_timeout = 2000", true}};
  if (auto s = apply_settings(*conn, busy); !s) return fail(s.error());
  if (foreign_keys)
    if (auto s = apply_settings(*conn, kForeignKeysOn); !s) return fail(s.error());
  return std::make_shared<Database>(std::move(*conn));
}

// The memory file never takes the core file's schema steps.
bool is_refused_core_path(std::string_view path) {
  return path != ":memory:" && last_component(path) == "memory.db";
}

// Holds the open's first write until the caller of new_with_timeout has
// answered; with no caller to ask, every write may go.
class WriteGate {
 public:
  WriteGate() = default;
  explicit WriteGate(std::shared_future<bool> answer) : answer_(std::move(answer)) {}
  bool pass() const { return !answer_.valid() || answer_.get(); }
  bool waits() const { return answer_.valid(); }

 private:
  std::shared_future<bool> answer_;
};

Error called_off() { return Error("the open was called off before its first write"); }

Result<DatabasePtr> open_core(std::string_view path, const WriteGate& gate);

}  // namespace

bool debug_enabled() { return env::get("DEBUG").has_value(); }

Result<DatabasePtr> Database::new_(std::string_view path) { return open_core(path, WriteGate()); }

namespace {

Result<DatabasePtr> open_core(std::string_view path, const WriteGate& gate) {
  if (debug_enabled()) write_stderr(fmt::format("🔍 **DEBUG**: Opening database at: {}\n", path));

  if (is_refused_core_path(path)) {
    write_stderr(fmt::format(
        "[database] REFUSED: Database::new() on a memory.db path ({}) — this would run catalog migrations on "
        "memory.db (principals/tenants FK → sync 787). Use Database::new_memory() / new_memory_readonly().\n",
        path));
    return fail(Error(fmt::format("Database::new() refused for memory.db path {}: use "
                                  "new_memory()/new_memory_readonly()",
                                  path),
                      SQLITE_MISUSE));
  }

  // Every failure from here on names the file: "unable to open database
  // file" or "file is not a database" alone does not say which one.
  auto named = [path](const Error& e) {
    return fail(e.context(errctx::opening(std::filesystem::path(path))));
  };

  // Opening a missing file creates it, and switching a file to WAL writes
  // its header: both wait for the gate.
  if (gate.waits() && ::access(std::string(path).c_str(), F_OK) != 0 && !gate.pass()) return fail(called_off());
  auto conn = Connection::open(std::string(path), kReadWriteFlags);
  if (!conn) return named(conn.error());
  if (gate.waits()) {
    auto mode = conn->query_optional_text("PRAGMA journal_mode");
    if ((!mode || *mode != "wal") && !gate.pass()) return fail(called_off());
  }
  if (auto s = apply_settings(*conn, kWriterSettings); !s) return named(s.error());
  const HeadCheck head = check_head(*conn);
  // Everything from here on may write.
  if (!gate.pass()) return fail(called_off());
  if (head.orphans) (void)conn->execute_batch(kOrphanCleanup);
  if (auto s = apply_settings(*conn, kForeignKeysOn); !s) return named(s.error());

  auto db = std::make_shared<Database>(std::move(*conn));

  if (head.stamped) return db;
  // An unstamped file that passes the full check (one made by an earlier
  // build, or stamped before a schema change that kept it complete) is
  // stamped once and takes the fast path.
  if (auto version = read_schema_version(*db); version && *version >= kSchemaHead && schema_is_current(*db)) {
    stamp_if_complete(*db);
    return db;
  }

  // The memory tables come last, in one transaction: schema_is_current looks
  // for their last index, so a run cut short anywhere before their commit
  // leaves a file the next open takes down this path again.
  if (auto s = create_base_schema(*db); !s) return named(s.error());
  if (auto s = run_migrations(*db); !s) return named(s.error());
  if (auto s = init_memory_tables(*db); !s) return named(s.error());
  stamp_if_complete(*db);
  // The schema went through the write-ahead log, which stays below the
  // automatic checkpoint's size: without this, every later open of the file
  // reads the whole schema back from the log. Best effort.
  (void)db->checkpoint_truncate();

  auto count = db->count_intent_mappings();
  if (debug_enabled()) {
    std::string outcome = count ? fmt::format("Ok({})", *count)
                                : fmt::format("Err(Error {{ code: {}, message: {} }})", count.error().code(),
                                              debug_quoted(count.error().message()));
    write_stderr(fmt::format("🔍 **DEBUG**: intent_mappings count: {}\n", outcome));
  }
  return db;
}

}  // namespace

Result<DatabasePtr> Database::new_with_timeout(std::string_view path, std::uint64_t seconds,
                                               const WhileOpening& meanwhile) {
  using Clock = std::chrono::steady_clock;
  // What the opening thread hands back, with the moment it finished: an
  // answer that comes after the deadline is a time-out even when this side
  // wakes late and finds it waiting.
  struct Answer {
    Result<DatabasePtr> result;
    Clock::time_point at;
  };
  // Shared with the opening thread, which may outlive this call: when the
  // wait gives up, the thread's late result (an open Database included) is
  // dropped with the last reference, closing that connection.
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = promise->get_future();
  std::promise<bool> verdict;
  const WriteGate gate = meanwhile ? WriteGate(verdict.get_future().share()) : WriteGate();
  const auto start = Clock::now();
  try {
    std::thread([owned = std::string(path), promise, gate]() {
      try {
        auto result = open_core(owned, gate);
        promise->set_value(Answer{std::move(result), Clock::now()});
      } catch (...) {
        // An abnormal end: the promise breaks and the waiter reports the
        // time-out.
      }
    }).detach();
  } catch (const std::system_error& e) {
    write_stderr(fmt::format("[qo] could not start the database thread: {}\n", e.what()));
    std::abort();
  }
  if (meanwhile) {
    bool go_on = false;
    try {
      go_on = meanwhile();
    } catch (...) {
      verdict.set_value(false);
      throw;
    }
    verdict.set_value(go_on);
  }

  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - start).count();
  const bool bounded = seconds < static_cast<std::uint64_t>(room);
  const auto deadline = bounded ? start + std::chrono::seconds(static_cast<std::int64_t>(seconds)) : Clock::time_point::max();
  const bool ready = bounded ? future.wait_until(deadline) == std::future_status::ready : (future.wait(), true);
  if (ready) {
    try {
      Answer answer = future.get();
      if (answer.at <= deadline) return std::move(answer.result);
    } catch (const std::future_error&) {
      // fall through: the thread ended without an answer
    }
  }
  write_stderr(fmt::format("[qo] Database::new() timed out after {}s — daemon may hold lock\n", seconds));
  return fail(Error("Database::new() timed out", SQLITE_BUSY));
}

Result<DatabasePtr> Database::open_existing(std::string_view path) {
  auto conn = Connection::open(std::string(path), kReadWriteFlags);
  if (!conn) return fail(conn.error());
  constexpr Setting settings[] = {
      {"PRAGMA busy_timeout = 2000", true},
      {"PRAGMA journal_mode = WAL", true, std::chrono::milliseconds(2000)},
      {"PRAGMA synchronous = NORMAL", false},
  };
  if (auto s = apply_settings(*conn, settings); !s) return fail(s.error());
  return std::make_shared<Database>(std::move(*conn));
}

Result<DatabasePtr> Database::open_immutable(std::string_view path) { return open_read_only_snapshot(path, true); }

Result<DatabasePtr> open_immutable_connection(std::string_view path) { return open_read_only_snapshot(path, false); }

Result<DatabasePtr> Database::new_memory(std::string_view path) {
  auto conn = Connection::open(std::string(path), kReadWriteFlags);
  if (!conn) return fail(conn.error());
  if (auto s = apply_settings(*conn, kWriterSettings); !s) return fail(s.error());
  // Replacing a chunk row must fire the delete triggers of its full-text
  // index too, or the old text stays searchable.
  constexpr Setting settings[] = {{"PRAGMA foreign_keys = ON", false}, {"PRAGMA recursive_triggers = ON", false}};
  if (auto s = apply_settings(*conn, settings); !s) return fail(s.error());

  if (auto s = apply_memory_schema(*conn); !s) return fail(s.error());
  if (auto s = heal_memory_db(*conn); !s)
    write_stderr(fmt::format("[memory] self-heal warning (continuing): {}\n", s.error().message()));
  if (auto s = upgrade_memory_user_version(*conn); !s)
    write_stderr(fmt::format("[memory] user_version upgrade warning (continuing): {}\n", s.error().message()));
  return std::make_shared<Database>(std::move(*conn));
}

Result<DatabasePtr> Database::new_memory_readonly(std::string_view path) {
  auto conn = Connection::open(std::string(path), kReadOnly | kNoMutex);
  if (!conn) return fail(conn.error());
  constexpr Setting settings[] = {{"PRAGMA busy_timeout = 2000", true}, {"PRAGMA foreign_keys = ON", false}};
  if (auto s = apply_settings(*conn, settings); !s) return fail(s.error());
  return std::make_shared<Database>(std::move(*conn));
}

Result<WalCheckpoint> checkpoint_passive(Connection& c) {
  auto st = c.prepare("PRAGMA wal_checkpoint(PASSIVE)");
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(Error(std::string(kNoRowsMessage), kNoRowsCode));
  return WalCheckpoint{st->column_int(0), st->column_int(1), st->column_int(2)};
}

Result<WalCheckpoint> Database::checkpoint_passive() {
  return with([](Connection& c) { return db::checkpoint_passive(c); });
}

void Database::defer_checkpoints() {
  with([](Connection& c) { c.defer_checkpoints(); });
}

void Database::recover_abandoned_transaction() {
  if (conn_.in_transaction()) (void)conn_.execute_batch("ROLLBACK");
}

Result<std::int32_t> read_schema_version(Connection& c) {
  auto table = c.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name='schema_version'");
  if (!table) return fail(table.error());
  // A failed step is taken as "present": the version read below decides.
  if (auto row = table->step(); row && !*row) return 0;

  auto max = c.prepare("SELECT MAX(version) FROM schema_version");
  if (!max) return fail(max.error());
  auto row = max->step();
  if (!row || !*row) return 0;
  auto v = max->column_optional_int(0);
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(*v);
}

Result<std::int32_t> read_schema_version(Database& db) {
  return db.with([](Connection& c) { return read_schema_version(c); });
}

bool schema_is_current(Database& db) {
  return db.with([](Connection& c) { return is_current(c); });
}

Result<std::int32_t> Database::count_intent_mappings() {
  return with([](Connection& c) -> Result<std::int32_t> {
    auto n = c.query_int("SELECT COUNT(*) FROM intent_mappings");
    if (!n) return fail(n.error());
    if (*n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
      return fail(Error(fmt::format("Integer {} out of range at index 0", *n), SQLITE_RANGE));
    return static_cast<std::int32_t>(*n);
  });
}

}  // namespace orv::db
