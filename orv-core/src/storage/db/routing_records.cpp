// Writes of the routing records (intent mappings, parameter rules) and the
// listing of a server's intent mappings.
#include "db/routing_records.h"

#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/rows.h"
#include "db/rows_core.h"

namespace orv::db {

namespace {

// Stores intent mappings and parameter rules and lists the mappings of one server. Each operation
// takes the database's lock, runs one of the fixed statements below with bound values, and hands
// any database error back to the caller. The placeholders are filled by position, so a statement
// and its argument list must change together.
constexpr std::string_view kAddIntentSql =
    "INSERT OR REPLACE INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES "
    "(?1, ?2, ?3, ?4)";
// Columns not named here, such as created_at, fall back to their defaults whenever a row is
// replaced.
constexpr std::string_view kInsertRuleSql =
    "INSERT OR REPLACE INTO parameter_rules (server_name, tool_name, tool_signature, "
    "required_fields, field_generators, patterns, success_count, last_used) VALUES (?1, ?2, ?3, "
    "?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view kServerIntentsSql =
    "SELECT keyword, tool_name FROM intent_mappings WHERE server_name = ?1 ORDER BY tool_name, keyword";

// Reads by position, so it depends on the listing selecting keyword first and tool_name second. A
// NULL tool name is accepted and becomes an empty optional, while the keyword is read as required
// text.
Result<ServerIntentRow> decode_intent(const Statement& st) {
  auto keyword = read_text_column(st, 0);
  if (!keyword) return fail(std::move(keyword).error());
  auto tool = read_optional_text_column(st, 1);
  if (!tool) return fail(std::move(tool).error());
  return ServerIntentRow{std::move(*keyword), std::move(*tool)};
}

}  // namespace

Status add_intent_mapping(Database& db, std::string_view keyword, std::string_view server_name,
                          std::string_view tool_name, std::int32_t priority) {
  // Built outside the lambda so that the text lives until the statement has run.
  const std::string priority_text = std::to_string(priority);
  return db.with([&](Connection& c) -> Status {
    auto done = c.execute(kAddIntentSql, keyword, server_name, tool_name, priority_text);
    if (!done) return fail(std::move(done).error());
    return {};
  });
}

Status insert_parameter_rule(Database& db, const ParameterRuleRow& rule) {
  return db.with([&](Connection& c) -> Status {
    auto st = c.prepare(kInsertRuleSql);
    if (!st) return fail(std::move(st).error());
    // The order follows ?1 to ?8 of the statement; an absent last_used is bound as NULL.
    auto bound = st->bind_all(rule.server_name, rule.tool_name, rule.tool_signature,
                              rule.required_fields, rule.field_generators, rule.patterns,
                              static_cast<std::int64_t>(rule.success_count), rule.last_used);
    if (!bound) return fail(std::move(bound).error());
    // One step runs the whole insert. It yields no row, so only its error matters.
    auto stepped = st->step();
    if (!stepped) return fail(std::move(stepped).error());
    return {};
  });
}

Result<std::vector<ServerIntentRow>> list_server_intent_mappings(Database& db,
                                                                 std::string_view server_name) {
  return db.with([&](Connection& c) -> Result<std::vector<ServerIntentRow>> {
    auto st = c.prepare(kServerIntentsSql);
    if (!st) return fail(std::move(st).error());
    if (auto b = st->bind_all(server_name); !b) return fail(std::move(b).error());
    // A server without mappings gives an empty list and no error.
    return collect_rows(*st, decode_intent);
  });
}

}  // namespace orv::db
