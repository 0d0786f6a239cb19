// The tools/call dispatch: one tool name and its arguments in, the tool's
// result out. Matches the names of the tool table (catalogue_table.h) byte
// for byte, runs the row's handler with the calling client's scope, and adds
// the "context" member (call_context.h) to an object result; tools whose
// subsystem is not built yet answer an error saying so.
//
// Thread-safe as far as the handlers are: the context is read, never written.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::mcp_server {

struct ServerContext;

// The client a call comes from, as its transport knows it.
struct Caller {
  // The memory vault the client may see.
  std::string vault = "portable";
  // Whether a token minted with a vault holds the client to `vault` (the
  // owner's token and stdio clients are not held).
  bool vault_held = false;
  // The name of the client's tool profile ("full", "dev", "memory", …).
  std::string profile = "full";
};

// Runs the tool `name` on `arguments` (a value that is not an object reads
// as an empty one) on a copy of `context` carrying the caller's vault, hold
// and profile. Nothing when no tool has that name; the tool's error when its
// handler fails (the transport turns it into a tool result with "isError");
// else the tool's result value, an object one with "context" unless the
// context is an in-process one (in-process callers get the handler's value
// as it came).
Result<std::optional<nlohmann::json>> call_tool(const nlohmann::json& arguments,
                                                const ServerContext& context,
                                                std::string_view name, const Caller& caller);

// The same for a caller that may see `vault`, with the hold and the profile
// of `context`.
Result<std::optional<nlohmann::json>> call_tool(const nlohmann::json& arguments,
                                                const ServerContext& context,
                                                std::string_view name, std::string_view vault);

}  // namespace orv::mcp_server
