// The brain loader's own records in the core database: the keyword routes
// of `intent_mappings` (listing, matching a sentence, deleting), the
// success counter of a parameter rule, the newest conversation session, the
// fallback server for sentences no intent matched, the signal row of a
// sentence run by hand, and the recent work logs a command-line run prints.
//
// Each operation is one or two statements under the Database's lock, held
// for the whole operation; errors come back as values (nothing is logged).
// Thread-safe.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::brain_loader {

// One mapping as the listings show it. A NULL `tool_name` reads as "".
struct IntentMappingRow {
  std::string keyword;
  std::string server_name;
  std::string tool_name;
  std::int32_t priority = 0;

  friend bool operator==(const IntentMappingRow&, const IntentMappingRow&) = default;
};

// One mapping a sentence matched, before scoring.
struct MatchedMappingRow {
  std::string keyword;
  std::string server_name;
  std::string tool_name;
  std::optional<std::string> tool_parameters;  // JSON text
  std::int32_t priority = 0;
  std::int32_t execution_phase = 0;  // NULL reads as 0

  friend bool operator==(const MatchedMappingRow&, const MatchedMappingRow&) = default;
};

// The server that takes the sentences no intent matched, and how its chat
// tool is called.
struct FallbackServer {
  std::string server_name;
  std::string fallback_tool;   // "chat" unless configured
  std::string fallback_param;  // "message" unless configured

  friend bool operator==(const FallbackServer&, const FallbackServer&) = default;
};

// (keyword, server_name) of every mapping, in table order, repeats kept.
Result<std::vector<std::pair<std::string, std::string>>> list_intent_keywords(db::Database& db);

// Every mapping by priority descending, then keyword. A row that does not
// read (a NULL keyword or server, a priority out of range) fails the list.
Result<std::vector<IntentMappingRow>> list_intent_mappings(db::Database& db);

// Deletes the mappings of exactly `keyword`; the number deleted.
Result<std::int64_t> delete_intent_mapping(db::Database& db, std::string_view keyword);

// The mappings whose keyword occurs in `text` (SQL LIKE, so ASCII case is
// ignored and "%" or "_" in a keyword are wildcards) and whose server is
// active or unregistered (or has no active value), by keyword, then
// priority descending. Adds `intent_mappings.execution_phase` to an older
// schema once per process before the first lookup; on a read-only handle
// without it every row reads phase 0.
Result<std::vector<MatchedMappingRow>> match_intent_mappings(db::Database& db,
                                                             std::string_view text);

// One more success for the rule of `tool_signature` ("server::tool"); the
// number of rules changed (0 when none has it).
Result<std::int64_t> record_rule_success(db::Database& db, std::string_view tool_signature);

// The newest conversation session's id; none when there is no session.
Result<std::optional<std::string>> current_session_id(db::Database& db);

// The first active server, in id order, whose configuration has
// "is_fallback" true. Only a statement that does not prepare is an error;
// every other problem means none.
Result<std::optional<FallbackServer>> find_fallback_server(db::Database& db);

// Marks the newest `signal_log` row of `scan_window` from the last 60
// seconds as run by the brain loader with `outcome`; without one, inserts a
// "manual_cli" row holding the first 200 characters of `prompt`.
Status log_signal(db::Database& db, std::string_view outcome, std::string_view scan_window,
                  std::string_view prompt);

// Prints the five newest work logs under a header on `out` (standard output
// by default). The header and the rule are written before the first row is
// read, so a failing row leaves them in place.
Status show_recent_work_logs(db::Database& db);
Status show_recent_work_logs(db::Database& db, std::ostream& out);

}  // namespace orv::brain_loader
