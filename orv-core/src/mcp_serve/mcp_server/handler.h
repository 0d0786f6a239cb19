// The MCP request handler: one decoded JSON-RPC 2.0 message in, one reply
// out, for `initialize`, `ping`, `tools/list` and `tools/call`.
//
// It reads no transport, checks no token, rate or profile and writes no
// audit row: the transports do that around it. It keeps nothing between
// calls and only reads the context, so any number of threads may call it at
// once with one context.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "mcp_server/dispatch.h"
#include "util/error.h"

namespace orv::mcp_server {

struct ServerContext;

// The reply to `message` from `caller` (its vault, hold and profile reach
// the tool; `tools/list` describes the caller's vault).
// Every message gets a reply (the transports drop those to notifications):
// an unknown or missing method gets -32601 "Method not found"; `tools/call`
// without "params" gets -32602 "Missing 'params' in tools/call request", and
// without a string "name" -32602 "Missing 'name' in tools/call params"; an
// unknown tool -32601 "Tool not found: {name}". A tool that fails answers a
// tool result {"content":[{"text":…,"type":"text"}],"isError":true} whose
// text is the error with its causes joined by ": ". The error value is kept
// for failures of the handler itself; none arise in this build.
Result<nlohmann::json> handle_request(const nlohmann::json& message, const Caller& caller,
                                      const ServerContext& context);

// {"error":{"code":code,"message":message},"id":id,"jsonrpc":"2.0"}.
nlohmann::json error_reply(const nlohmann::json& id, int code, std::string_view message);

// The tool result that carries a failed tool's error to the model.
nlohmann::json tool_error_result(const Error& error);

}  // namespace orv::mcp_server
