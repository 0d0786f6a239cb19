// The audited call of a tool on an outside MCP server, and the session-call
// log it leaves in `mcp_session_calls`.
//
// `call_tool_audited` is how callers that hold a client run a tool: the
// browser-debugging gate first (a refusal never reaches the server and
// leaves no row), then the tool's own time limit (`tools.timeout_seconds`)
// sent with the request, the transport's call, and one log row. The row
// keeps the arguments only as the installation's salted digest (the same
// function as the egress audit), so equal calls correlate on this machine
// and reveal nothing of what was asked. Nothing about the row, the digest
// or the time-limit lookup can make the call fail.
//
// Thread-safe as far as the client is: each database step takes the
// Database's lock and lets go of it before the next, never across the call.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "util/error.h"
#include "util/json_instances.h"

namespace orv::mcp_client {
class UniversalMCPClient;
}

namespace orv::tool_call {

// The same with `limit` as this request's time limit on any transport, in
// place of the tool's stored one (a stdio request still unanswered at the
// limit is cancelled; the child stays).
Result<nlohmann::json> call_tool_audited(mcp_client::UniversalMCPClient& client,
                                         std::string_view tool_name,
                                         const nlohmann::json& arguments,
                                         std::chrono::milliseconds limit);

// Runs `tool_name` with `arguments` through the client: the gate's refusal
// text as the error for a refused browser tool, otherwise the transport's
// result or error unchanged. Without a database on the client only the gate
// applies: no time limit lookup, no digest, no row.
Result<nlohmann::json> call_tool_audited(mcp_client::UniversalMCPClient& client,
                                         std::string_view tool_name,
                                         const nlohmann::json& arguments);

// The salted digest of `arguments` under this installation's salt, read
// afresh (and created when missing). Nothing for absent or null arguments,
// or when the salt cannot be read.
std::optional<std::string> args_digest(db::Database& db,
                                       const std::optional<nlohmann::json>& arguments);

// "ok" or "error" for a call that returned `value`: "error" when it has a
// non-null "error" member, or when its "isError" (else the "isError" of its
// "result") is the boolean true.
std::string_view session_call_status(const nlohmann::json& value);

// `text` cut to at most `limit` bytes, moved back to the start of a UTF-8
// character a cut would split.
std::string cut_error_text(std::string_view text, std::size_t limit);

// The byte limit of a stored failure text.
inline constexpr std::size_t kSessionErrorLimit = 300;

// Appends one `mcp_session_calls` row: the server name as the session, the
// tool, the digest, "ok"/"error" of `outcome`, the duration capped at the
// largest signed 64-bit value and the cut failure text. A failing insert is
// dropped.
void record_session_call(db::Database& db, std::string_view server_name,
                         std::string_view tool_name, const std::optional<std::string>& digest,
                         const Result<nlohmann::json>& outcome, unsigned __int128 elapsed_ms);

}  // namespace orv::tool_call
