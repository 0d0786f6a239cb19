// The tools/call dispatch: one tool name and its arguments in, the tool's
// result out. Matches the names of the tool table (catalogue_table.h) byte
// for byte and runs the row's handler; tools whose subsystem is not built
// yet answer an error saying so.
//
// Thread-safe as far as the handlers are: the context is read, never written.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace orv::mcp_server {

struct ServerContext;

// Runs the tool `name` on `arguments` (a value that is not an object reads
// as an empty one). Nothing when no tool has that name; the tool's error
// when its handler fails (the transport turns it into a tool result with
// "isError"); else the tool's result value. `vault` is the vault the
// calling client may see.
Result<std::optional<nlohmann::json>> call_tool(const nlohmann::json& arguments,
                                                const ServerContext& context,
                                                std::string_view name, std::string_view vault);

}  // namespace orv::mcp_server
