// The routing records a server leaves in the core database: which keyword
// routes to which of its tools (`intent_mappings`) and how a tool's
// arguments are produced (`parameter_rules`). Every write is one
// "INSERT OR REPLACE" statement, so a new row takes the place of every row
// it clashes with on a unique key; the operations themselves are members of
// `Database` (db/database.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orv::db {

// One intent mapping of a server, as the server commands list them.
struct ServerIntentRow {
  std::string keyword;
  std::optional<std::string> tool_name;

  friend bool operator==(const ServerIntentRow&, const ServerIntentRow&) = default;
};

// The values of one `parameter_rules` row as `Database::insert_parameter_rule`
// writes them; the three JSON columns hold compact JSON text.
struct ParameterRuleRow {
  std::string server_name;
  std::string tool_name;
  std::string tool_signature;
  std::string required_fields;
  std::string field_generators;
  std::string patterns;
  std::int32_t success_count = 0;
  std::optional<std::string> last_used;  // NULL when absent
};

}  // namespace orv::db
