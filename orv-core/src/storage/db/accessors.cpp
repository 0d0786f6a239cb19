// Small shared operations on a Database: checkpoints, where the file is,
// counts for reports, the self principal, and the upkeep steps that follow
// the core file's migrations.
#include "db/database.h"

#include <sqlite3.h>

#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "util/text.h"

namespace orv::db {

namespace {

// The view need not end in a null byte, so its length is passed explicitly instead of using a call
// that looks for the terminator.
void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// An error passes through unchanged, and a value outside the 32-bit range becomes an SQLITE_RANGE
// error instead of being cut to its low bits. 2147483647 still passes; 3000000000 is refused.
Result<std::int32_t> narrow_to_i32(Result<std::int64_t> n) {
  if (!n) return fail(n.error());
  if (*n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
    return fail(Error(fmt::format("Integer {} out of range at index 0", *n), SQLITE_RANGE));
  return static_cast<std::int32_t>(*n);
}

// The views over the conversation log that feed the brain loader's tool
// guidance; only the system's own command entries count.
constexpr std::string_view kViews[] = {
    R"sql(CREATE VIEW IF NOT EXISTS real_working_examples AS
SELECT cte.server_name AS server_name,
       cte.tool_name AS tool_name,
       ce.user_query AS working_query,
       cte.parameters AS extracted_params,
       COUNT(*) AS success_count,
       MAX(ce.timestamp) AS latest_success
FROM conversation_entries ce
JOIN conversation_tool_executions cte ON ce.entry_id = cte.entry_id
WHERE ce.interaction_type = 'qo_command'
  AND cte.success = true
  AND ce.user_query IS NOT NULL
  AND ce.user_query != ''
GROUP BY cte.server_name, cte.tool_name, ce.user_query
ORDER BY cte.server_name, cte.tool_name, success_count DESC, latest_success DESC)sql",
    R"sql(CREATE VIEW IF NOT EXISTS top_failure_patterns AS
SELECT cte.server_name AS server_name,
       cte.tool_name AS tool_name,
       cte.error_message AS error_message,
       ce.user_query AS failed_query,
       COUNT(*) AS failure_count,
       MAX(ce.timestamp) AS latest_failure
FROM conversation_entries ce
JOIN conversation_tool_executions cte ON ce.entry_id = cte.entry_id
WHERE ce.interaction_type = 'qo_command'
  AND cte.success = false
  AND cte.error_message IS NOT NULL
  AND cte.error_message != ''
GROUP BY cte.server_name, cte.tool_name, cte.error_message, ce.user_query
ORDER BY cte.server_name, cte.tool_name, failure_count DESC, latest_failure DESC)sql",
    R"sql(CREATE VIEW IF NOT EXISTS tool_success_rates AS
SELECT cte.server_name AS server_name,
       cte.tool_name AS tool_name,
       COUNT(*) AS total_attempts,
       SUM(CASE WHEN cte.success THEN 1 ELSE 0 END) AS successful_attempts,
       COUNT(*) - SUM(CASE WHEN cte.success THEN 1 ELSE 0 END) AS failed_attempts,
       ROUND(100.0 * SUM(CASE WHEN cte.success THEN 1 ELSE 0 END) / COUNT(*), 1) AS success_rate_percent,
       MAX(ce.timestamp) AS latest_usage
FROM conversation_entries ce
JOIN conversation_tool_executions cte ON ce.entry_id = cte.entry_id
WHERE ce.interaction_type = 'qo_command'
GROUP BY cte.server_name, cte.tool_name
HAVING COUNT(*) >= 1
ORDER BY success_rate_percent ASC, total_attempts DESC)sql",
};

}  // namespace

Result<WalCheckpoint> Database::wal_checkpoint() {
  auto result = with([](Connection& c) -> Result<WalCheckpoint> {
    auto st = c.prepare("PRAGMA wal_checkpoint(TRUNCATE);");
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(Error(std::string(kNoRowsMessage), kNoRowsCode));
    // SQLite answers with one row in this order: the busy flag, the frames in the log, and the
    // frames already copied into the database. Both counts are -1 when the database is not in WAL
    // mode.
    return WalCheckpoint{st->column_int(0), st->column_int(1), st->column_int(2)};
  });
  if (result && result->busy != 0 && debug_enabled())
    write_stderr("[db] wal_checkpoint: busy=1 — a reader held an old snapshot, WAL not truncated\n");
  return result;
}

Status Database::checkpoint_truncate() {
  return with([](Connection& c) -> Status {
    auto st = c.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!st) return fail(Error(st.error().message(), st.error().code()));
    if (auto row = st->step(); !row) return fail(Error(row.error().message(), row.error().code()));
    return {};
  });
}

// An in-memory database has an empty file name in SQLite, so it gives an empty text here. Nothing
// is returned only when SQLite has no name to give or the name is not valid UTF-8.
std::optional<std::string> Database::file_path() {
  return with([](Connection& c) -> std::optional<std::string> {
    const char* name = sqlite3_db_filename(c.raw(), "main");
    if (!name) return std::nullopt;
    // The pointer belongs to the connection, so the name is copied before the callback ends.
    std::string text(name);
    if (!util::is_valid_utf8(text)) return std::nullopt;
    return text;
  });
}

std::optional<std::filesystem::path> Database::parent_dir() {
  auto file = with([](Connection& c) { return c.query_optional_text("SELECT file FROM pragma_database_list WHERE name = 'main'"); });
  // Three cases end here alike: the query failed, the column was NULL, or the file name is empty,
  // as it is for an in-memory database.
  if (!file || !*file || (*file)->empty()) return std::nullopt;
  std::filesystem::path parent = std::filesystem::path(**file).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

// MAX over an empty table is NULL, which COALESCE turns into 0; a missing table stays an error.
// Versions 3, 108 and 41 give 108, whatever order they were stored in.
Result<std::int32_t> Database::max_schema_version() {
  return narrow_to_i32(with([](Connection& c) { return c.query_int("SELECT COALESCE(MAX(version), 0) FROM schema_version"); }));
}

// A failed query also answers false, so false does not prove that the job exists in another state.
// A missing import_jobs table looks the same as a finished job.
bool Database::import_job_is_extracting(std::string_view job_id) {
  return with([job_id](Connection& c) {
    auto row = c.query_exists("SELECT 1 FROM import_jobs WHERE id = ?1 AND status = 'extracting'", job_id);
    return row && *row;
  });
}

// The tenant goes in first so that the principal has one to refer to. OR IGNORE leaves a tenant
// that already exists as it is, display name included. The two inserts are separate statements, so
// a tenant added here remains when the principal is refused.
Status Database::insert_self_principal(const SelfPrincipal& principal) {
  return with([&principal](Connection& c) -> Status {
    if (auto n = c.execute("INSERT OR IGNORE INTO tenants (id, display_name) VALUES (?1, 'Self')", principal.tenant_id); !n)
      return fail(n.error());
    // This is a plain INSERT, so a principal whose id is taken comes back as an error and the
    // stored row is not changed.
    auto n = c.execute(
        "INSERT INTO principals (id, tenant_id, display_name, email, is_self) VALUES (?1, ?2, ?3, ?4, 1)",
        principal.id, principal.tenant_id, principal.display_name, principal.email);
    if (!n) return fail(n.error());
    return {};
  });
}

// IF NOT EXISTS makes repeated calls harmless, but it also means that a changed text in kViews
// does not reach a database that already has a view of that name; such a change needs the old view
// dropped first. The first failure ends the loop, and views created before it stay.
Status Database::create_intelligence_views() {
  return with([](Connection& c) -> Status {
    for (auto sql : kViews)
      if (auto s = c.execute_batch(sql); !s) return s;
    return {};
  });
}

Status Database::check_integrity() {
  return with([](Connection& c) -> Status {
    // The argument limits the check to one problem; a sound database answers with the single row
    // "ok".
    auto st = c.prepare("PRAGMA quick_check(1)");
    if (!st) return fail(st.error());
    std::optional<std::string> problem;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      const std::string finding = st->column_text(0);
      // Stepping goes on after a problem is found, so an error from a later step is still
      // returned, in place of the finding.
      if (finding == "ok" || problem) continue;
      // The first finding opens with a line naming the schema it is in; the
      // message keeps one line of what was found.
      std::string_view text = finding;
      // For "*** in database main ***\nPage 3: never used" the text becomes "Page 3: never used".
      // A heading with nothing after it leaves an empty text, and the general wording below takes
      // its place.
      if (text.starts_with("*** in database ")) {
        const auto end = text.find('\n');
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      }
      text = text.substr(0, text.find('\n'));
      // `text` only points into `finding`, which ends with this round of the loop, so the line is
      // copied into `problem`.
      problem = text.empty() ? std::string("the quick check found damage") : std::string(text);
    }
    if (!problem) return {};
    return fail(Error(std::move(*problem), SQLITE_CORRUPT).context(sqlite3_errstr(SQLITE_CORRUPT)));
  });
}

// Removes mappings to servers that are no longer registered and returns how many rows went.
// Mappings to 'orv-core' are kept by name, because they must survive even when mcp_servers has no
// row for it.
Result<std::int64_t> delete_orphan_intent_mappings(Database& db) {
  return db.with([](Connection& c) {
    return c.execute(
        "DELETE FROM intent_mappings WHERE server_name != 'orv-core' AND server_name NOT IN (SELECT name FROM "
        "mcp_servers)");
  });
}

}  // namespace orv::db
