// The `parallel` and `parallel-custom` verbs: several tool calls at once,
// either the fixed plan of an intent (each tool sent where the router finds
// it) or the user's own list of server:tool pairs.
//
// Both print their report on standard output and leave their debug lines
// (with `DEBUG` set) on standard error. Thread-safe as far as the Database
// and the pool are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parallel_executor/parallel_executor.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::connection_pool {
class ConnectionPool;
}

namespace orv::cli::servers {

// The calls of a comma-separated list of "server:tool" elements, blanks
// around elements and names dropped, each with priority 5 and its own copy
// of `args` read as JSON (an empty object when absent or not JSON). Every
// element that is not exactly two names prints
// "⚠️  Skipping invalid specification: <element as written>".
std::vector<parallel_executor::ToolCall> parse_tool_specs(std::string_view tools,
                                                         const std::optional<std::string>& args);

// `parallel <intent> [--context JSON]`: the intent's plan run at once and its
// summary report; the raw results too when `LODESTAR_VERBOSE` is set. Fails
// (after "❌ Parallel execution failed: …") when the router cannot refresh
// or no tool of the plan is offered.
Status parallel(db::Database& db, connection_pool::ConnectionPool& pool, std::string_view intent,
                const std::optional<std::string>& context);

// `parallel-custom <tools> [--args JSON]`: the listed calls run at once and
// their raw results. Never fails: bad elements are skipped, unknown servers
// are failed results.
Status parallel_custom(db::Database& db, connection_pool::ConnectionPool& pool, std::string_view tools,
                       const std::optional<std::string>& args);

}  // namespace orv::cli::servers
