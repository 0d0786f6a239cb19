// Telling apart the tools that change something outside the system (send,
// create, delete, post, ...) from those that only read, by name alone, and
// holding a repeated state-changing call for a short while.
//
// The name test and the key are pure and thread-safe. The hold lives in the
// core database (table "mutation_dedup"), so it covers every process of the
// installation; within one process the Database lock orders the checks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::mutation_dedup {

// How long an identical state-changing call is held after the first one.
inline constexpr std::int64_t kHoldWindowSeconds = 15;

// True when the tool's name says it changes external state: the name,
// lower-cased by the Unicode tables, does not begin with a read-only prefix
// ("get_", "list_", "search_", ...) and contains one of the change verbs
// ("send", "create", "delete", ...) anywhere, as a plain substring.
bool is_mutation_tool(std::string_view tool_name);

// The argument text the key is taken over: object members in byte order of
// their names (written bare, unquoted), arrays in order, scalars as compact
// JSON. Equal arguments written in another member order give the same text.
std::string canonical_json(const nlohmann::json& value);

// The key of one call: SipHash-1-3 (both keys zero) over server, 0xFF, tool,
// 0xFF, canonical arguments, 0xFF; 16 lower-case hex digits.
std::string dedup_key(std::string_view server, std::string_view tool,
                      const nlohmann::json& arguments);

// Seconds since the Unix epoch as the hold reads them (0 before the epoch).
using Clock = std::function<std::int64_t()>;
std::int64_t system_seconds();

// Under one hold of the Database lock: creates the table when missing, drops
// the expired holds (of this key: an error; of others: ignored) and inserts
// the key. True when this call's row went in, false when a hold of the same
// key is still there.
Result<bool> record_if_new(db::Database& database, std::string_view key,
                           std::int64_t window_start, std::string_view server,
                           std::string_view tool, std::int64_t now);

// True when the call may go ahead. A tool that changes nothing passes at
// once without touching the database. A held repeat writes
// "[mutation-dedup] suppressed duplicate …" to standard error and answers
// false; a database failure writes "[mutation-dedup] DB error, failing open
// …" and answers true.
bool check_duplicate(db::Database& database, std::string_view server, std::string_view tool,
                     const nlohmann::json& arguments);
// The same with the clock given (tests).
bool check_duplicate(db::Database& database, std::string_view server, std::string_view tool,
                     const nlohmann::json& arguments, const Clock& clock);

// What every caller answers for a held repeat: the skip text, without a line
// break, and the same as an ordinary tool result
// ({"content":[{"type":"text","text":skip_text(...)}]}), so a run reports it
// as done.
std::string skip_text(std::string_view server, std::string_view tool);
nlohmann::json skip_result(std::string_view server, std::string_view tool);

}  // namespace orv::mutation_dedup
