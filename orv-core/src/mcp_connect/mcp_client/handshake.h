// The MCP initialize handshake that every stdio transport opens with: the
// protocol versions offered, the initialize params, the initialized
// notification and the negotiation over a list of versions. Pure apart from
// the attempts it makes through its caller and its DEBUG lines.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::mcp_client {

// Newest first; the first is the default, the others fallbacks.
inline constexpr std::array<std::string_view, 4> PROTOCOL_VERSIONS = {"2025-11-25", "2025-06-18",
                                                                      "2025-03-26", "2024-11-05"};

// The params of the initialize request: only the capabilities the client
// serves ({"roots":{"listChanged":true}}), clientInfo "orv-core" "1.0.0" and
// `version`.
nlohmann::json initialize_params(std::string_view version);

// {"jsonrpc":"2.0","method":"notifications/initialized"}: no id, no params.
nlohmann::json initialized_notification();

// A JSON-RPC request: {"id":id,"jsonrpc":"2.0","method":method,"params":params}.
nlohmann::json make_request(std::int64_t id, std::string_view method, const nlohmann::json& params);

// Tries `saved` (when there is one), then each of PROTOCOL_VERSIONS, with
// `attempt` until one succeeds. A failure moves on to the next version when
// `moves_on` is empty or says so for its error, and otherwise ends the
// negotiation with that error at once (another version cannot help with a
// failure of the channel or of authorisation). Returns the accepted answer
// and sets `version` to the version it offered; fails with the last
// attempt's error. Writes the DEBUG lines of the negotiation.
Result<nlohmann::json> negotiate(const std::optional<std::string>& saved,
                                 const std::function<Result<nlohmann::json>(std::string_view)>& attempt,
                                 std::string& version,
                                 const std::function<bool(const Error&)>& moves_on = nullptr);

}  // namespace orv::mcp_client
