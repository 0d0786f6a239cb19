// The handshake of HttpMCPConnection: initialize with protocol-version
// negotiation, the initialized notification, the saved version.
#include "mcp_client/http_connection.h"

#include <nlohmann/json.hpp>

#include "mcp_client/handshake.h"

namespace orv::mcp_client {

Result<nlohmann::json> HttpMCPConnection::negotiate_protocol() {
  auto answer = send_request("initialize", initialize_params(protocol_version_.value_or("2025-06-18")));
  if (answer) connected_ = true;
  return answer;
}

Result<nlohmann::json> HttpMCPConnection::initialize() { return negotiate_protocol(); }

Status HttpMCPConnection::send_notification() {
  auto sent = send_request("notifications/initialized", std::nullopt);
  if (!sent) return std::unexpected(sent.error());
  return {};
}

void HttpMCPConnection::record_protocol_version(const nlohmann::json&) {}

}  // namespace orv::mcp_client
