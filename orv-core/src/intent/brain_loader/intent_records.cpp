// The brain loader's statements on the core database: intent mappings,
// rule successes, the newest session, the fallback server, the signal row
// of a hand-run sentence and the recent work logs.
#include "brain_loader/intent_records.h"

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <utility>

#include "brain_loader/readers.h"
#include "channel/utf8.h"
#include "db/database.h"
#include "db/rows.h"
#include "db/rows_core.h"
#include "project/output.h"

namespace orv::brain_loader {

namespace {

// Runs fixed SQL statements against the core database and turns their rows into plain C++ values.
// A public function enters `db.with`, prepares its statement there and has the rows decoded, or
// hands a single change to `execute`. The keyword lookup takes an extra step first: it probes for
// the phase column, adds it if it can and picks one of two statements to suit. Paths that passed
// the probe are kept in a process-wide set behind its own mutex. Failures come back as values,
// though the column probe and the fallback search absorb some of theirs.
constexpr std::string_view kListKeywordsSql = "SELECT keyword, server_name FROM intent_mappings";
constexpr std::string_view kListMappingsSql =
    "SELECT keyword, server_name, tool_name, priority FROM intent_mappings ORDER BY priority DESC, "
    "keyword";
constexpr std::string_view kDeleteMappingSql = "DELETE FROM intent_mappings WHERE keyword = ?1";
// The sentence stands on the left of LIKE and the keyword forms the pattern, so "git" is found
// inside "digits". The LEFT JOIN keeps a mapping whose server has no row; its `ms` columns are
// then NULL and pass the filter.
constexpr std::string_view kMatchSql =
    "SELECT im.keyword, im.server_name, im.tool_name, im.tool_parameters, im.priority, "
    "COALESCE(im.execution_phase, 0) FROM intent_mappings im LEFT JOIN mcp_servers ms ON "
    "im.server_name = ms.name WHERE ?1 LIKE '%' || im.keyword || '%' AND (ms.active = 1 OR "
    "ms.active IS NULL OR ms.name IS NULL) ORDER BY im.keyword, im.priority DESC";
// The same on a file without the phase column that this handle may not add.
constexpr std::string_view kMatchWithoutPhaseSql =
    "SELECT im.keyword, im.server_name, im.tool_name, im.tool_parameters, im.priority, 0 FROM "
    "intent_mappings im LEFT JOIN mcp_servers ms ON im.server_name = ms.name WHERE ?1 LIKE '%' || "
    "im.keyword || '%' AND (ms.active = 1 OR ms.active IS NULL OR ms.name IS NULL) ORDER BY "
    "im.keyword, im.priority DESC";
constexpr std::string_view kAddPhaseSql =
    "ALTER TABLE intent_mappings ADD COLUMN execution_phase INTEGER";
// The counter is raised inside the statement, so no count is read into C++ and written back stale.
constexpr std::string_view kRuleSuccessSql =
    "UPDATE parameter_rules SET success_count = success_count + 1, last_used = datetime('now'), "
    "updated_at = CURRENT_TIMESTAMP WHERE tool_signature = ?1";
constexpr std::string_view kCurrentSessionSql =
    "SELECT session_id FROM conversation_sessions ORDER BY start_time DESC LIMIT 1";
// LIKE is a coarse filter on the raw text: a configuration with "is_fallback" set to false passes
// it too. `fallback_from` decides on the parsed value.
constexpr std::string_view kFallbackSql =
    "SELECT name, session_config FROM mcp_servers WHERE active = 1 AND session_config LIKE "
    "'%is_fallback%' ORDER BY id";
// When no row qualifies, the subquery gives NULL, `id = NULL` holds for no row and the change
// count is 0; `log_signal` relies on that count. The comparison is strict, so a row exactly 60
// seconds old is out.
constexpr std::string_view kMarkSignalSql =
    "UPDATE signal_log SET brain_loader_called = 1, brain_loader_outcome = ?1 WHERE id = (SELECT "
    "id FROM signal_log WHERE scan_window = ?2 AND fired_at > datetime('now', '-60 seconds') "
    "ORDER BY id DESC LIMIT 1)";
constexpr std::string_view kInsertSignalSql =
    "INSERT INTO signal_log (prompt_excerpt, scan_window, matched_keywords, max_confidence, "
    "fired_signal, auto_routed, brain_loader_called, brain_loader_outcome, source) VALUES (?1, "
    "?2, '[]', 0, 0, 0, 1, ?3, 'manual_cli')";
constexpr std::string_view kRecentWorkLogsSql =
    "SELECT message, category, agent_type FROM work_logs ORDER BY id DESC LIMIT 5";

// Declares `var` as a Result in the decoder's own scope and leaves the decoder on failure. It
// expects the statement to be called `st` and expands to two statements, so it can't be the body
// of an `if` without braces. Column numbers follow the SELECT lists above; reorder both together.
#define ORV_READ(var, reader, column) \
  auto var = reader(st, column);      \
  if (!var) return fail(std::move(var).error())

Result<std::pair<std::string, std::string>> decode_keyword(const db::Statement& st) {
  ORV_READ(keyword, db::read_text_column, 0);
  ORV_READ(server, db::read_text_column, 1);
  return std::pair{std::move(*keyword), std::move(*server)};
}

Result<IntentMappingRow> decode_listed(const db::Statement& st) {
  ORV_READ(keyword, db::read_text_column, 0);
  ORV_READ(server, db::read_text_column, 1);
  ORV_READ(tool, db::read_optional_text_column, 2);
  ORV_READ(priority, db::read_small_integer_column, 3);
  // `tool` is a Result around an optional: the macro has dealt with the error, and `value_or`
  // deals with the NULL.
  return IntentMappingRow{std::move(*keyword), std::move(*server), tool->value_or(""), *priority};
}

// Serves both match statements, which must therefore keep the same six columns in the same order.
// Unlike in a listing, the tool name is read as required text here.
Result<MatchedMappingRow> decode_matched(const db::Statement& st) {
  ORV_READ(keyword, db::read_text_column, 0);
  ORV_READ(server, db::read_text_column, 1);
  ORV_READ(tool, db::read_text_column, 2);
  ORV_READ(parameters, db::read_optional_text_column, 3);
  ORV_READ(priority, db::read_small_integer_column, 4);
  ORV_READ(phase, db::read_small_integer_column, 5);
  return MatchedMappingRow{std::move(*keyword),    std::move(*server), std::move(*tool),
                           std::move(*parameters), *priority,          *phase};
}

#undef ORV_READ

// Files whose `intent_mappings` is known to have the phase column, so the
// probe runs once per file and process.
std::mutex& phase_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& files_with_phase() {
  static std::set<std::string> files;
  return files;
}

// Whether the phase column is there (added now when missing and the handle
// may write). A racing process that added it first counts as done.
bool ensure_phase_column(db::Connection& c) {
  const std::string file = c.main_file();
  {
    std::lock_guard lock(phase_mutex());
    // An empty path can't tell one database from another, so it is neither looked up nor
    // remembered, and such a connection is probed on each call.
    if (!file.empty() && files_with_phase().contains(file)) return true;
  }
  bool present = false;
  if (auto has = c.column_exists("intent_mappings", "execution_phase"); has && *has) {
    // If the handle can't tell whether it is read-only, it is taken as writable and the ALTER
    // decides.
    present = true;
  } else if (c.is_read_only().value_or(false)) {
    return false;
  } else if (auto added = c.execute_batch(kAddPhaseSql); added) {
    present = true;
  } else {
    // Relies on SQLite's message text "duplicate column name". Another error leaves `present`
    // false, and the lookup falls back to the statement without the column.
    present = added.error().message().find("duplicate column") != std::string::npos;
  }
  if (present && !file.empty()) {
    std::lock_guard lock(phase_mutex());
    files_with_phase().insert(file);
  }
  return present;
}

// A file replaced at a remembered path (a fresh core file) is probed again.
void forget_phase_column(db::Connection& c) {
  std::lock_guard lock(phase_mutex());
  files_with_phase().erase(c.main_file());
}

// Gives a server only for a JSON object whose "is_fallback" is the boolean true; the text "true"
// is refused.
std::optional<FallbackServer> fallback_from(std::string name, std::string_view config) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
  auto parsed = nlohmann::json::parse(config, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto flag = parsed.find("is_fallback");
  if (flag == parsed.end() || !flag->is_boolean() || !flag->get<bool>()) return std::nullopt;
  // A missing member and one that is not text both yield the default, so a "fallback_tool" of 5
  // becomes "chat".
  auto text_or = [&](const char* key, const char* fallback) {
    auto member = parsed.find(key);
    return member != parsed.end() && member->is_string() ? member->get<std::string>()
                                                         : std::string(fallback);
  };
  return FallbackServer{std::move(name), text_or("fallback_tool", "chat"),
                        text_or("fallback_param", "message")};
}

// Passes `line` one line at a time without its newline; the sink adds that. The sink runs inside
// `db.with`, so a slow one holds up other users of the database.
Status write_recent_work_logs(db::Database& db, const std::function<void(std::string_view)>& line) {
  return db.with([&](db::Connection& c) -> Status {
    auto st = c.cached(kRecentWorkLogsSql);
    if (!st) return fail(std::move(st).error());
    line("");
    line("\U0001F4CB **RECENT WORK LOGS** (Last 5 tasks)");
    std::string rule;
    for (int i = 0; i < 70; ++i) rule += "\u2501";
    line(rule);
    // Numbers count from the newest log, since the rows arrive by descending id.
    for (int number = 1;; ++number) {
      auto more = st->step();
      if (!more) return fail(std::move(more).error());
      if (!*more) break;
      auto message = st->read_text(0);
      if (!message) return fail(std::move(message).error());
      auto category = st->read_optional_text(1);
      if (!category) return fail(std::move(category).error());
      auto agent = st->read_optional_text(2);
      if (!agent) return fail(std::move(agent).error());
      line(fmt::format("{}. [{}] {} - {}", number, category->value_or("general"), *message,
                       agent->value_or("Unknown")));
    }
    line("");
    return {};
  });
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> list_intent_keywords(db::Database& db) {
  return db.with(
      [&](db::Connection& c) -> Result<std::vector<std::pair<std::string, std::string>>> {
        auto st = c.cached(kListKeywordsSql);
        if (!st) return fail(std::move(st).error());
        return db::collect_rows(*st, decode_keyword);
      });
}

Result<std::vector<IntentMappingRow>> list_intent_mappings(db::Database& db) {
  return db.with([&](db::Connection& c) -> Result<std::vector<IntentMappingRow>> {
    auto st = c.cached(kListMappingsSql);
    if (!st) return fail(std::move(st).error());
    return db::collect_rows(*st, decode_listed);
  });
}

Result<std::int64_t> delete_intent_mapping(db::Database& db, std::string_view keyword) {
  return db.with([&](db::Connection& c) { return c.execute(kDeleteMappingSql, keyword); });
}

Result<std::vector<MatchedMappingRow>> match_intent_mappings(db::Database& db,
                                                             std::string_view text) {
  return db.with([&](db::Connection& c) -> Result<std::vector<MatchedMappingRow>> {
    auto st = c.cached(ensure_phase_column(c) ? kMatchSql : kMatchWithoutPhaseSql);
    if (!st) {
      // A remembered path may now hold a file without the column, and then preparing fails.
      // Forgetting the path makes the second call probe for real. There is one retry; if it fails
      // as well, its error is returned.
      forget_phase_column(c);
      st = c.cached(ensure_phase_column(c) ? kMatchSql : kMatchWithoutPhaseSql);
    }
    if (!st) return fail(std::move(st).error());
    if (auto bound = st->bind(1, text); !bound) return fail(std::move(bound).error());
    return db::collect_rows(*st, decode_matched);
  });
}

Result<std::int64_t> record_rule_success(db::Database& db, std::string_view tool_signature) {
  return db.with([&](db::Connection& c) { return c.execute(kRuleSuccessSql, tool_signature); });
}

Result<std::optional<std::string>> current_session_id(db::Database& db) {
  return db.with([&](db::Connection& c) -> Result<std::optional<std::string>> {
    auto st = c.cached(kCurrentSessionSql);
    if (!st) return fail(std::move(st).error());
    auto ids = db::collect_rows(*st, db::decode_text_row);
    if (!ids) return fail(std::move(ids).error());
    // No session is a success holding an empty optional, distinct from the error returned above.
    if (ids->empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(ids->front()));
  });
}

Result<std::optional<FallbackServer>> find_fallback_server(db::Database& db) {
  return db.with([&](db::Connection& c) -> Result<std::optional<FallbackServer>> {
    auto st = c.cached(kFallbackSql);
    if (!st) return fail(std::move(st).error());
    for (;;) {
      auto more = st->step();
      // A failing step ends the search just as running out of rows does.
      if (!more || !*more) return std::optional<FallbackServer>();
      auto name = st->read_text(0);
      auto config = st->read_text(1);
      // A row that can't be read is passed over, so it doesn't hide a later fallback server.
      if (!name || !config) continue;
      if (auto found = fallback_from(std::move(*name), *config)) return found;
    }
  });
}

Status log_signal(db::Database& db, std::string_view outcome, std::string_view scan_window,
                  std::string_view prompt) {
  return db.with([&](db::Connection& c) -> Status {
    auto marked = c.execute(kMarkSignalSql, outcome, scan_window);
    if (!marked) return fail(std::move(marked).error());
    // A marked row ends the work here; going on would log the same sentence twice.
    if (*marked > 0) return {};
    // The cut counts Unicode scalars, not bytes, so a multi-byte character is not split: 200 times
    // "é" keeps its 400 bytes.
    auto inserted = c.execute(kInsertSignalSql, channel::first_scalars_view(prompt, 200), scan_window, outcome);
    if (!inserted) return fail(std::move(inserted).error());
    return {};
  });
}

Status show_recent_work_logs(db::Database& db) {
  return write_recent_work_logs(db, [](std::string_view line) { project::print_line(line); });
}

Status show_recent_work_logs(db::Database& db, std::ostream& out) {
  return write_recent_work_logs(db, [&](std::string_view line) { out << line << '\n'; });
}

}  // namespace orv::brain_loader
