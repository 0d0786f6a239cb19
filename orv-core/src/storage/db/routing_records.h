// The routing records a server leaves in the core database: which keyword
// routes to which of its tools (`intent_mappings`) and how a tool's
// arguments are produced (`parameter_rules`). Every write is one
// "INSERT OR REPLACE" statement, so a new row takes the place of every row
// it clashes with on a unique key, the row's other columns back at their
// defaults.
//
// Thread-safe: each operation holds the Database's lock for its statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {

class Database;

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

// Routes `keyword` to the server's tool; the priority goes in as its
// decimal text, which the column stores as the number.
Status add_intent_mapping(Database& db, std::string_view keyword, std::string_view server_name,
                          std::string_view tool_name, std::int32_t priority);

// Writes the rule's row, replacing any row of the same signature or of the
// same server and tool.
Status insert_parameter_rule(Database& db, const ParameterRuleRow& rule);

// The server's intent mappings by tool name, then keyword.
Result<std::vector<ServerIntentRow>> list_server_intent_mappings(Database& db,
                                                                 std::string_view server_name);

}  // namespace orv::db
