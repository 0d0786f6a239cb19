// The start-up database chores of the daemon.
#include "daemon/startup_chores.h"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

#include "db/core_path.h"
#include "db/database.h"
#include "memory/stderr_line.h"
#include "sqlite/sqlite.h"
#include "util/env.h"

namespace orv::daemon {

Result<db::SelfPrincipal> read_self_principal(sqlite::Connection& core) {
  auto st = core.prepare(
      "SELECT id, tenant_id, display_name, email FROM principals WHERE is_self = 1 AND "
      "merged_into IS NULL LIMIT 1");
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  // An empty result is turned into an error carrying the no-rows code, so a caller can tell it
  // from a query that failed.
  if (!*row) return fail(Error(std::string(sqlite::kNoRowsMessage), sqlite::kNoRowsCode));
  db::SelfPrincipal p;
  // These three columns must read as text, and the first failure ends the function. The email may
  // be NULL and is read separately below.
  for (auto [column, field] :
       {std::pair{0, &p.id}, std::pair{1, &p.tenant_id}, std::pair{2, &p.display_name}}) {
    auto v = st->read_text(column);
    if (!v) return fail(v.error());
    *field = *std::move(v);
  }
  auto email = st->read_optional_text(3);
  if (!email) return fail(email.error());
  p.email = *std::move(email);
  return p;
}

Status seed_self_principal(db::Database& memory, const db::SelfPrincipal& principal) {
  // `!n` tests for an error, not for a count of zero: a row that already exists is ignored by the
  // INSERT, changes 0 rows and still counts as success.
  return memory.with([&](sqlite::Connection& c) -> Status {
    if (auto n = c.execute("INSERT OR IGNORE INTO tenants (id, display_name) VALUES (?1, 'Self')",
                           principal.tenant_id);
        !n)
      return fail(n.error());
    auto n = c.execute(
        "INSERT OR IGNORE INTO principals (id, tenant_id, display_name, email, is_self) VALUES "
        "(?1, ?2, ?3, ?4, 1)",
        principal.id, principal.tenant_id, principal.display_name, principal.email);
    if (!n) return fail(n.error());
    return {};
  });
}

void copy_self_principal(const std::filesystem::path& root, db::Database& memory) {
  const auto core_path = db::core_db_path(root);
  std::error_code ec;
  if (!std::filesystem::exists(core_path, ec)) return;
  auto core = db::Database::open_existing(core_path.string());
  if (!core) return;
  auto self = (*core)->with([](sqlite::Connection& c) { return read_self_principal(c); });
  // A missing row and a failed query end alike, without a log line; the copy is tried again at the
  // next start.
  if (!self) return;
  (void)seed_self_principal(memory, *self);
}

void rename_legacy_core_db(const std::filesystem::path& root) {
  const auto legacy = root / "lodestar4.db";
  const auto current = db::core_db_path(root);
  std::error_code ec;
  // When both names exist the current file wins and the old one is left untouched.
  if (!std::filesystem::exists(legacy, ec) || std::filesystem::exists(current, ec)) return;
  // The main file moves first. If that fails, the function returns with all the old names still
  // matching each other.
  std::filesystem::rename(legacy, current, ec);
  if (ec) {
    memory::write_stderr_line(fmt::format(
        "[qo daemon] WARNING: could not rename lodestar4.db → orv-core.db: {}", ec.message()));
    return;
  }
  memory::write_stderr_line("[qo daemon] migrated lodestar4.db → orv-core.db");
  // SQLite finds the write-ahead log by the database's name plus "-wal". Left under the old name,
  // it would not be found, and commits held only there would be missing from the renamed database.
  for (std::string_view suffix : {"-wal", "-shm"}) {
    const auto from = root / ("lodestar4.db" + std::string(suffix));
    if (std::filesystem::exists(from, ec))
      std::filesystem::rename(from, root / (std::string(db::kCoreDbFileName) + std::string(suffix)), ec);
  }
}

std::int64_t orphan_age_secs() {
  constexpr std::int64_t kDefault = 900;
  const auto text = env::get("ORV_SKILL_FIRE_TIMEOUT_SECS");
  if (!text) return kDefault;
  std::string_view s = *text;
  if (s.starts_with('+')) s.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Anything but a whole positive number gives the default: "60s", " 60", "0" and "-5" all give
  // 900, while "+60" gives 60 because the plus was removed above.
  if (err != std::errc() || end != s.data() + s.size() || s.empty() || v <= 0) return kDefault;
  return v;
}

Result<std::int64_t> close_orphaned_runs(db::Database& core, std::int64_t age_secs) {
  return core.with([age_secs](sqlite::Connection& c) {
    // With an age of 900, a run started at 12:00:00 and swept at 12:20:00 gets finished_at
    // 12:15:00, not the time of the sweep. The comparison is between texts, so started_at must
    // have the form datetime() produces. A run with finished_at set, or with a status other than
    // 'running', is left alone.
    return c.execute(
        "UPDATE scheduled_task_runs SET status = 'could_not', reason = 'owner_gone: the daemon "
        "that started this run is no longer running', finished_at = datetime(started_at, '+' || "
        "?1 || ' seconds') WHERE finished_at IS NULL AND status = 'running' AND started_at <= "
        "datetime('now', '-' || ?1 || ' seconds')",
        age_secs);
  });
}

void sweep_orphaned_runs(db::Database& core) {
  auto closed = close_orphaned_runs(core, orphan_age_secs());
  if (!closed)
    memory::write_stderr_line(
        fmt::format("[qo daemon] WARNING: orphaned-run sweep failed: {}", closed.error().chain()));
  else if (*closed > 0)
    memory::write_stderr_line(fmt::format(
        "[qo daemon] closed {} orphaned scheduled run(s) — owner_gone (QA-B11)", *closed));
}

Status record_version(db::Database& core, std::optional<std::string_view> version) {
  // Copied into a string of its own, which lives until the statement has run.
  const std::string text(version.value_or(ORV_VERSION));
  return core.with([&](sqlite::Connection& c) -> Status {
    auto n = c.execute("INSERT OR REPLACE INTO metadata (key, value) VALUES ('version', ?1)", text);
    if (!n) return fail(n.error());
    return {};
  });
}

}  // namespace orv::daemon
