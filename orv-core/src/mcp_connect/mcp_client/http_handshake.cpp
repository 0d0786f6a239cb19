// The handshake of HttpMCPConnection: initialize with protocol-version
// negotiation, the initialized notification, the saved version.
#include "mcp_client/http_connection.h"

#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "db/database.h"
#include "mcp_client/debug_log.h"
#include "mcp_client/handshake.h"
#include "util/json_instances.h"

namespace orv::mcp_client {

namespace {

using json = nlohmann::json;

}  // namespace

Result<json> HttpMCPConnection::negotiate_protocol() {
  // The row's column default reads as a saved "2025-06-18"; a failed read
  // or a NULL only means nothing is offered ahead of the list.
  std::optional<std::string> saved;
  if (database_ && server_id_) {
    if (auto v = database_->server_protocol_version(*server_id_)) saved = *v;
  }
  // Another version helps only when the server refused this one: a JSON-RPC
  // error answer (InvalidResponse "MCP Error ...") or an HTTP 400. A refused
  // sign-in, an expired session, a failed network or a busy server would
  // fail every version alike, and each 401 would run a discovery again.
  const auto moves_on = [this](const Error& e) {
    if (!last_error_ || remote_error_kind(e) != last_error_->value.index()) return false;
    if (const auto* invalid = std::get_if<RemoteServerError::InvalidResponse>(&last_error_->value)) {
      return invalid->message.starts_with("MCP Error ");
    }
    const auto* status = std::get_if<RemoteServerError::ServerError>(&last_error_->value);
    return status && status->status == 400;
  };
  const auto attempt = [this](std::string_view version) -> Result<json> {
    // A new initialize opens a new session: the one a refused attempt may
    // have opened is ended, not carried into the next offer.
    if (auto sid = session_->id()) {
      end_session();
      session_->clear_if(*sid);
    }
    session_->set_protocol_version(std::string(version));
    return send_request("initialize", initialize_params(version));
  };
  std::string version;
  auto result = negotiate(saved, attempt, version, moves_on);
  if (!result) return fail(result.error());
  session_->set_protocol_version(version);
  record_protocol_version(json{{"result", *result}});
  session_->connected.store(true);
  session_->generation.fetch_add(1);
  return result;
}

Result<json> HttpMCPConnection::initialize() { return negotiate_protocol(); }

Status HttpMCPConnection::send_notification() {
  auto sent = send_request("notifications/initialized", std::nullopt);
  if (sent) {
    open_event_stream();
    return {};
  }
  // Servers that do not know the notification, or refuse its params, are
  // still usable.
  static constexpr std::array<std::string_view, 5> kTolerated = {
      "notifications/initialized", "Method", "not found", "Invalid request parameters", "-32602"};
  const std::string& message = sent.error().message();
  for (auto marker : kTolerated) {
    if (message.find(marker) != std::string::npos) {
      debug_line(fmt::format("ℹ️  Server doesn't support initialized notification or rejected it (this is okay): {}",
                             message));
      open_event_stream();
      return {};
    }
  }
  return fail(sent.error());
}

void HttpMCPConnection::record_protocol_version(const json& answer) {
  if (!answer.is_object()) return;
  auto result = answer.find("result");
  if (result == answer.end() || !result->is_object()) return;
  auto version = result->find("protocolVersion");
  if (version == result->end() || !version->is_string()) return;
  const std::string agreed = version->get<std::string>();
  session_->set_protocol_version(agreed);
  if (!database_ || !server_id_) return;
  if (auto saved = database_->save_protocol_version(*server_id_, agreed); saved) {
    debug_line(fmt::format("💾 Saved protocol version {} to database", agreed));
  } else {
    debug_line(fmt::format("⚠️  Failed to save protocol version to database: {}", saved.error().message()));
  }
}

}  // namespace orv::mcp_client
