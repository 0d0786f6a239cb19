// Storing one parameter rule, given as its JSON text, in the core database's
// `parameter_rules` table: the row of its tool signature is replaced.
//
// Thread-safe: the one statement runs under the Database's lock.
#pragma once

#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::server_discovery {

// Reads "tool_signature" (a JSON text of exactly two parts around "::"),
// writes "required_fields", "field_generators" and "patterns" back as
// compact JSON text (null when missing), "success_count" when it is a
// non-negative integer that fits a signed 32-bit column (else 0) and
// "last_used" when it is a non-empty text (else NULL).
//
// Errors: the JSON parser's message; "Missing tool_signature"; "Invalid tool
// signature format: {signature}"; the database's error. Nothing is written
// on an error before the statement.
Status store_parameter_rule(db::Database& db, std::string_view rule_json);

}  // namespace orv::server_discovery
