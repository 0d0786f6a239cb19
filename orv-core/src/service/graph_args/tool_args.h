// The tool argument check of `recipe compile`: every tool step of a compiled
// actions document is held against the input schema the local tool catalog
// (`tools` joined to `mcp_servers` in orv-core.db) stores for its tool, so a
// missing argument, a wrong type, a value outside an enum or a relative date
// where a timestamp is wanted fails at compile time, not when the recipe runs.
//
// Reads only; each step opens its own read-only connection for its one query.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::graph_args {

struct ToolArgsReport {
  // Tool steps whose schema was found in the catalog and read.
  std::size_t checked = 0;
  // One "<id> (<server>.<tool>)" per tool step without a readable schema,
  // in step order.
  std::vector<std::string> unverified;
};

// Walks `initial_steps`, then each stopping point's own `steps` and the
// `steps` of each of its options (in byte order of the option keys), each
// distinct step once (a "Run again" option repeats the first steps), keeps
// the tool steps and checks them against the catalog of
// `core_db`. Fails with one text listing every problem, beginning "this
// recipe would fail when it ran:"; a step without a readable schema is
// never a failure, only unverified.
Result<ToolArgsReport> check_tool_args(const nlohmann::json& document,
                                       const std::filesystem::path& core_db);

// The steps that carry both a `server` and a `tool` key, whatever their
// values, in order.
std::vector<nlohmann::json> steps_with_tool(const std::vector<nlohmann::json>& steps);

// The problem texts of one step's arguments against one schema, required
// names first (in the schema's order), then arguments in name order. Each
// text follows "<id> calls <server>.<tool> and " in the failure message.
std::vector<std::string> argument_problems(const nlohmann::json& args,
                                           const nlohmann::json& schema);

}  // namespace orv::graph_args
