// Storing a parameter rule from its JSON text.
#include "server_discovery/rule_store.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "db/database.h"
#include "db/routing_records.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::server_discovery {
namespace {

// Turns the JSON text of one rule into a table row. The text is parsed, its signature is checked
// and split, the other members are converted, and a single insert comes last, so a refused
// signature leaves the table untouched. A bad count or time does not fail the rule but falls back
// to 0 or an unset column, while the JSON members are written back whatever their type.
std::string compact(const nlohmann::json& rule, const char* key) {
  auto it = rule.find(key);
  const nlohmann::json& value = it == rule.end() ? nlohmann::json() : *it;
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only a whole number the column can hold counts; 5.0, -1 and "5" do not.
std::int32_t success_count_of(const nlohmann::json& rule) {
  auto it = rule.find("success_count");
  if (it == rule.end() || !it->is_number_integer()) return 0;
  // The parser keeps a non-negative integer as unsigned, so 5 comes here and -1 goes to the signed
  // read below. Comparing in 64 bits before the cast makes 2147483648 give 0 instead of a wrapped
  // number.
  if (it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
               ? static_cast<std::int32_t>(n)
               : 0;
  }
  const auto n = it->get<std::int64_t>();
  return n >= 0 && n <= std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(n)
                                                                 : 0;
}

}  // namespace

Status store_parameter_rule(db::Database& db, std::string_view rule_json) {
  auto parsed = util::parse_json(rule_json);
  if (!parsed) return fail(std::move(parsed).error());
  const nlohmann::json& rule = *parsed;

  // Stays null for a rule that is not an object, a missing key and a value such as 7, so all three
  // end in the same error.
  const nlohmann::json* signature = nullptr;
  if (rule.is_object()) {
    auto it = rule.find("tool_signature");
    if (it != rule.end() && it->is_string()) signature = &*it;
  }
  if (!signature) return fail("Missing tool_signature");
  const std::string& text = signature->get_ref<const std::string&>();

  // Exactly one "::": "a::b::c" and a text without one are both refused.
  const std::size_t split = text.find("::");
  if (split == std::string::npos || text.find("::", split + 2) != std::string::npos)
    return fail(fmt::format("Invalid tool signature format: {}", text));

  db::ParameterRuleRow row;
  // "srv::tool" splits at 3: the server is the first three characters and the tool starts at 5,
  // past both colons.
  row.server_name = text.substr(0, split);
  row.tool_name = text.substr(split + 2);
  row.tool_signature = text;
  row.required_fields = compact(rule, "required_fields");
  row.field_generators = compact(rule, "field_generators");
  row.patterns = compact(rule, "patterns");
  row.success_count = success_count_of(rule);
  if (auto it = rule.find("last_used");
      it != rule.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
    row.last_used = it->get<std::string>();
  return db::insert_parameter_rule(db, row);
}

}  // namespace orv::server_discovery
