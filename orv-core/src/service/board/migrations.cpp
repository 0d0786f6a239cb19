// The board.db migration runner; see migrations.h.
#include "board/migrations.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <system_error>

#include "board/schema_scripts.h"
#include "db/busy_retry.h"
#include "db/record_transaction.h"
#include "sqlite/sqlite.h"
#include "util/json_instances.h"

namespace orv::board::migrate {

namespace {

namespace fs = std::filesystem;
using sqlite::Connection;

// One unreadable row fails the whole read, so a run never goes on with a partial list of versions.
Result<std::set<std::string>> recorded_versions(Connection& c) {
  auto st = c.prepare("SELECT version FROM schema_version");
  if (!st) return fail(st.error());
  std::set<std::string> versions;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto version = st->read_text(0);
    if (!version) return fail(version.error());
    versions.insert(std::move(*version));
  }
  return versions;
}

// A one-row pragma whose answer is not needed.
Status query_pragma(Connection& c, std::string_view sql) {
  auto st = c.prepare(sql);
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  return {};
}

// One script in its own BEGIN IMMEDIATE transaction. True when it ran;
// false when another run recorded it after this run read the versions.
Result<bool> apply_one(Connection& c, const Migration& m) {
  return db::in_write_transaction<bool>(c, [&](Connection& tx) -> Result<bool> {
    // The caller's list of versions may be stale by now. If two runs both read an empty list, the
    // second waits for the write lock, then finds "001" here and returns false without running the
    // script.
    auto there =
        tx.query_exists("SELECT 1 FROM schema_version WHERE version = ?", std::string(m.version));
    if (!there) return fail(there.error());
    if (*there) return false;
    if (auto s = tx.execute_batch(m.sql); !s)
      return fail(s.error().context(fmt::format("apply migration {}", m.version)));
    // The version row is written in the script's own transaction, so a script cannot be committed
    // without its record, nor recorded without its changes.
    if (auto s = record_version(tx, m.version); !s) return fail(s.error());
    return true;
  });
}

// Gives ["001", "002"], or [] for an empty list. Nothing is escaped, which suits plain version
// numbers.
std::string quoted_list(const std::vector<std::string>& versions) {
  std::string out = "[";
  for (std::size_t i = 0; i < versions.size(); ++i) {
    if (i) out += ", ";
    out += '"' + versions[i] + '"';
  }
  return out + "]";
}

BoardMigrationReport report_of(const fs::path& path, const std::set<std::string>& applied,
                               std::vector<std::string> newly_applied, std::uint64_t dangling) {
  BoardMigrationReport r;
  r.board_db_path = path.string();
  r.newly_applied = std::move(newly_applied);
  r.applied.assign(applied.begin(), applied.end());  // std::set orders by bytes
  // This is the greatest version by bytes, not the latest one applied: a file holding "004" that
  // has just gained "003" reports "004". With nothing recorded the field stays empty, as back()
  // needs an element.
  if (!r.applied.empty()) r.schema_version = r.applied.back();
  r.dangling_rows = dangling;
  return r;
}

}  // namespace

std::span<const Migration> migration_table() {
  // Keep the entries ascending and padded to three digits. Versions are compared as text and the
  // run stops at the first one beyond `to`, so an entry out of order could be cut off or run too
  // early.
  static const std::array<Migration, 3> table{{
      {"001", script_001()},
      {"002", script_002()},
      {"003", script_003()},
  }};
  return table;
}

Result<std::pair<std::uint64_t, std::string>> count_dangling_rows(Connection& c) {
  auto st = c.prepare("PRAGMA foreign_key_check");
  if (!st) return fail(st.error());
  std::pair<std::uint64_t, std::string> out{0, ""};
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    // Column 0 of the check is the table that holds the dangling reference, not the table it
    // points to.
    if (out.first == 0) out.second = st->column_text(0);
    ++out.first;
  }
  return out;
}

Status record_version(Connection& transaction, std::string_view version) {
  // A plain INSERT: `version` is the primary key, so recording the same version twice is an error.
  auto r = transaction.execute("INSERT INTO schema_version (version) VALUES (?)", std::string(version));
  if (!r) return fail(r.error());
  return {};
}

Result<BoardMigrationReport> run_migrations(const fs::path& path, const BoardMigrateOptions& options) {
  return run_migrations(path, options, migration_table());
}

Result<BoardMigrationReport> run_migrations(const fs::path& path, const BoardMigrateOptions& options,
                                            std::span<const Migration> table) {
  const std::string name = path.string();
  std::error_code ec;
  // This must come before the open, which passes kCreate and would make the file even for a run
  // that is then refused. A path that cannot be examined counts as missing.
  const bool present = fs::exists(path, ec) && !ec;
  if (!present && !options.init)
    return fail(fmt::format("board.db missing at {}; pass --init to create", name));

  auto opened = Connection::open(name, sqlite::kReadWrite | sqlite::kCreate | sqlite::kUri |
                                           sqlite::kNoMutex);
  if (!opened) return fail(opened.error().context("open " + name));
  Connection c = std::move(*opened);
  // The busy handler goes on first: switching a new file to WAL takes a
  // lock that a second run starting at the same moment may hold.
  c.set_busy_timeout(5000);

  if (auto s = db::switch_to_wal(c); !s)
    return fail(s.error().context("set WAL journal mode"));
  if (auto s = query_pragma(c, "PRAGMA busy_timeout = 5000"); !s)
    return fail(s.error().context("set busy_timeout"));
  // SQLite ignores a change of foreign_keys inside a transaction, so it is switched off here,
  // before any script begins one. The version table is created in status mode too, so the read
  // that follows works on a new file.
  if (auto s = c.execute_batch(
          "PRAGMA foreign_keys = OFF;\n"
          "PRAGMA trusted_schema = ON;\n"
          "CREATE TABLE IF NOT EXISTS schema_version (\n"
          "  version TEXT PRIMARY KEY,\n"
          "  applied_at DATETIME DEFAULT CURRENT_TIMESTAMP\n"
          ");");
      !s)
    return fail(s.error().context("init board.db pragmas + schema_version"));

  auto applied = recorded_versions(c);
  if (!applied) return fail(applied.error());
  if (options.status_only) return report_of(path, *applied, {}, 0);

  // The baseline is taken before any script runs, so that rows already dangling are not blamed on
  // this run.
  auto before = count_dangling_rows(c);
  if (!before) return fail(before.error());

  std::vector<std::string> newly_applied;
  for (const Migration& m : table) {
    // The comparison is by bytes: "000" stops before "001", while "1" sorts after "003" and so
    // lets all three scripts run. Stopping at the first greater version relies on an ascending
    // table.
    if (options.to && std::string_view(m.version) > std::string_view(*options.to)) break;
    if (applied->contains(std::string(m.version))) continue;
    auto ran = apply_one(c, m);
    if (!ran) return fail(ran.error());
    // The version is added even when another run applied it, so `applied` matches the file, while
    // `newly_applied` lists only this run's own work. When several runs start at once, each
    // version is in just one run's `newly_applied`.
    applied->insert(std::string(m.version));
    if (*ran) newly_applied.emplace_back(m.version);
  }

  auto after = count_dangling_rows(c);
  if (!after) return fail(after.error());
  // Only growth fails the run: 0 before and 1 after is an error, 2 before and 2 after is just the
  // notice below. Each script has already committed by this point, so the message lists what stays
  // in the file.
  if (after->first > before->first)
    return fail(fmt::format(
        "foreign_key_check failed after migration: {} dangling row(s), {} before this run (first "
        "offending table: {}). The migrations applied in this run are already committed: {}",
        after->first, before->first, after->second, quoted_list(newly_applied)));
  if (after->first > 0)
    std::fprintf(stderr,
                 "[board.migrate] %llu row(s) point at a row that no longer exists (first table: "
                 "%s). They were there before this run and were left as they are.\n",
                 static_cast<unsigned long long>(after->first), after->second.c_str());

  if (auto s = c.execute_batch("PRAGMA foreign_keys = ON;"); !s)
    return fail(s.error().context("restore foreign_keys after migration"));
  return report_of(path, *applied, std::move(newly_applied), after->first);
}

std::string report_json(const BoardMigrationReport& report) {
  // ordered_json keeps keys in the order they are assigned, where plain json would sort them, so
  // the order of these statements is part of the output format.
  nlohmann::ordered_json j;
  j["board_db_path"] = report.board_db_path;
  j["newly_applied"] = report.newly_applied;
  j["applied"] = report.applied;
  // Both arms are wrapped in the JSON type because a conditional needs one common type; a missing
  // version is written as null and its key is kept.
  j["schema_version"] =
      report.schema_version ? nlohmann::ordered_json(*report.schema_version)
                            : nlohmann::ordered_json(nullptr);
  j["dangling_rows"] = report.dangling_rows;
  // A path may hold bytes that are not valid UTF-8. The replace handler writes U+FFFD for them,
  // where the default handler would throw.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string report_text(const BoardMigrationReport& report) {
  std::string out = "board.db: " + report.board_db_path + "\n";
  for (const auto& v : report.newly_applied) out += "applied: " + v + "\n";
  // The total counts every recorded version, not just this run's: an up-to-date file prints no
  // "applied:" line but still "003 (3 total applied)".
  if (report.schema_version)
    out += fmt::format("schema_version: {} ({} total applied)\n", *report.schema_version,
                       report.applied.size());
  else
    out += "schema_version: <none>\n";
  return out;
}

}  // namespace orv::board::migrate
