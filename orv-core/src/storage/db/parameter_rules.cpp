// The parameter engine's stored rules, handed over as one JSON text per rule
// in the stored rule form, whatever the rule's JSON columns hold.
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "db/rows.h"
#include "db/rows_core.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::db {

namespace {

// Loads rows of parameter_rules and turns each into one JSON text: rule_texts prepares, binds and
// collects, and decode_rule_text converts the current row. Failures have two levels. A column of
// the wrong SQL type or a count out of range fails the whole load, while text that is not JSON is
// replaced by an empty default. Both SELECTs share this column list because the decoder reads
// columns by position, so a change in order here must be matched there.
#define ORV_RULE_COLUMNS_SQL                                                            \
  "SELECT tool_signature, required_fields, field_generators, patterns, success_count, " \
  "last_used FROM parameter_rules"

constexpr std::string_view kAllRulesSql = ORV_RULE_COLUMNS_SQL;
constexpr std::string_view kServerRulesSql = ORV_RULE_COLUMNS_SQL " WHERE server_name = ?1";

#undef ORV_RULE_COLUMNS_SQL

Result<std::uint32_t> read_count_column(const Statement& st, int column) {
  auto value = read_integer_column(st, column);
  if (!value) return fail(value.error());
  // Checked before the cast, which would wrap silently: 4294967296 would become 0.
  if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max())
    return fail(
        Error(fmt::format("Integer {} out of range at index {}", *value, column), SQLITE_RANGE));
  return static_cast<std::uint32_t>(*value);
}

// The fallback replaces only text that does not parse. Valid JSON of another type passes through,
// so a patterns column holding "one" in quotes stays a string.
nlohmann::json parsed_or(std::string_view text, nlohmann::json fallback) {
  auto parsed = util::parse_json(text);
  return parsed ? *std::move(parsed) : std::move(fallback);
}

// Returns from the enclosing function on error and expects a statement named st in scope. It
// expands to two statements, so it cannot be the body of an if without braces.
#define ORV_READ(var, reader, column) \
  auto var = reader(st, column);      \
  if (!var) return fail(std::move(var).error())

Result<std::string> decode_rule_text(const Statement& st) {
  ORV_READ(signature, read_text_column, 0);
  ORV_READ(required, read_text_column, 1);
  ORV_READ(generators, read_text_column, 2);
  ORV_READ(patterns, read_text_column, 3);
  ORV_READ(successes, read_count_column, 4);
  ORV_READ(last_used, read_optional_text_column, 5);
  // nlohmann::json keeps object members in name order, inner objects too.
  nlohmann::json rule = nlohmann::json::object();
  rule["tool_signature"] = std::move(*signature);
  rule["required_fields"] = parsed_or(*required, nlohmann::json::array());
  rule["field_generators"] = parsed_or(*generators, nlohmann::json::object());
  rule["patterns"] = parsed_or(*patterns, nlohmann::json::array());
  rule["success_count"] = *successes;
  // A NULL last_used becomes an empty string, so the member is present in each rule text.
  rule["last_used"] = last_used->value_or("");
  return rule.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

#undef ORV_READ

Result<std::vector<std::string>> rule_texts(Connection& c, std::string_view sql,
                                            const auto&... args) {
  auto st = c.prepare(sql);
  if (!st) return fail(st.error());
  if (auto b = st->bind_all(args...); !b) return fail(b.error());
  return collect_rows(*st, decode_rule_text);
}

}  // namespace

Result<std::vector<std::string>> Database::load_parameter_rules() {
  return with([](Connection& c) { return rule_texts(c, kAllRulesSql); });
}

Result<std::vector<std::string>> Database::load_parameter_rules_for_server(
    std::string_view server_name) {
  return with([&](Connection& c) { return rule_texts(c, kServerRulesSql, server_name); });
}

// Counts rows without decoding them, so it can succeed on a table whose load fails.
Result<std::int64_t> Database::count_parameter_rules() {
  return with([](Connection& c) { return c.query_int("SELECT COUNT(*) FROM parameter_rules"); });
}

}  // namespace orv::db
