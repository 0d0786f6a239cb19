// The guidance block that ends the answer of a tool-calling sentence: for
// each tool that ran, a shell command repeating the call, how the tool did
// in earlier brain-loader sentences (what worked, what failed), its
// parameters with whether natural language can fill them, the server's
// other tools and a closing tip. Also the reads of the recorded history it
// is built from, and the small labels it writes (relative ages, short error
// texts).
//
// Everything here only reads. Lookups that only enrich the block never fail
// it: a failed read leaves its part out. No shared state of its own; each
// database read locks the connection for its one statement.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/json_instances.h"

namespace orv::db {
class Database;
}
namespace orv::parameter_engine {
class ParameterEngine;
}

namespace orv::brain_loader {

// (server name, tool name) of one tool call, in call order.
using ServerTool = std::pair<std::string, std::string>;
// The arguments each (server, tool) pair was called with.
using ToolArgumentMap = std::map<ServerTool, nlohmann::json>;

// The block for the calls in `pairs` (a pair that occurs twice gets two
// blocks); the empty text for no pairs. `engine` is the loader's parameter
// engine: the caller holds its lock for the whole call. Never fails.
std::string tool_intelligence(const std::vector<ServerTool>& pairs, const ToolArgumentMap& arguments,
                              db::Database& db, const parameter_engine::ParameterEngine& engine);

// One property of a tool's input schema, as the parameters section shows it.
struct ParameterSummary {
  std::string name;
  std::string type;  // the property's "type" when it is a string, else "any"
  std::optional<std::string> description;
  bool required = false;
};

// The three lines (each ending in a line break) of one parameter; the
// extractor text is ParameterEngine::describe_extractor's for its name.
std::string format_parameter_line(const ParameterSummary& parameter, const std::optional<std::string>& extractor);

// --- The recorded history of brain-loader sentences ("qo_command" entries) ---

// Success statistics of one (server, tool) pair.
struct ToolSuccessRate {
  float success_rate = 0.0f;  // percent, one decimal as the view rounds it
  std::uint32_t total_attempts = 0;
  std::uint32_t successful_attempts = 0;
  std::uint32_t failed_attempts = 0;
  bool is_troublesome = false;  // the rate as read (before narrowing) is below 70.0
};

// A sentence that worked, with how often and when it last did.
struct WorkingExample {
  std::string working_query;
  std::uint32_t success_count = 0;
  std::string latest_success;
};

// A sentence that failed with one error message, how often and when last.
struct FailurePattern {
  std::string failed_query;
  std::string error_message;
  std::uint32_t failure_count = 0;
  std::string latest_failure;
};

// Up to two rows of `real_working_examples`, most frequent first, then
// most recent. Errors carry the database message.
Result<std::vector<WorkingExample>> load_working_examples(db::Database& db, std::string_view server,
                                                          std::string_view tool);
// Up to two rows of `top_failure_patterns`, in the same order.
Result<std::vector<FailurePattern>> load_failure_patterns(db::Database& db, std::string_view server,
                                                          std::string_view tool);
// The row of `tool_success_rates`. A pair never called through the brain
// loader fails with the no-rows error (code sqlite::kNoRowsCode, "Query
// returned no rows"); every other failure has another code.
Result<ToolSuccessRate> load_tool_success_rate(db::Database& db, std::string_view server, std::string_view tool);
// The same read with no row as none; other errors as "Database error: {}".
Result<std::optional<ToolSuccessRate>> tool_success_rate(db::Database& db, std::string_view server,
                                                         std::string_view tool);

// --- Labels ---

// "just now", "{} minutes ago", "{} hours ago", "{} days ago" or "{} weeks
// ago" (always plural) for a stored "YYYY-MM-DD HH:MM:SS" UTC text or an
// RFC 3339 instant; "recently" for anything else. A future time is "just now".
std::string time_ago(std::string_view timestamp);
// The same against a given current instant (Unix seconds), for tests.
std::string time_ago_at(std::string_view timestamp, std::int64_t now_unix);

// A short label for a tool's error text: "Missing: {argument}", "Missing
// required parameter", "Parameter validation failed", "Wrong parameter
// name", else the text on one line, at most 60 bytes ("..." after a cut).
std::string summarize_error(std::string_view error);
// The same label for a stored error text.
std::string condense_error_message(std::string_view error);

}  // namespace orv::brain_loader
