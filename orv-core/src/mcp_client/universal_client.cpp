/*
 * Puts one client front over whichever MCPTransport it holds: connecting, the handshake, the
 * listings and tool calls are forwarded, and the transport's result or error comes back unchanged.
 * The transport sits behind a shared pointer, so clients made by share() talk over the same
 * connection, while each keeps its own copy of the connection settings. The forwarding calls
 * dereference the transport unchecked and so need one to be set.
 */
#include "mcp_client/universal_client.h"

#include "db/database.h"
#include "db/servers.h"
#include "records/mcp_catalogue.h"
#include "util/json_instances.h"

namespace orv::mcp_client {

UniversalMCPClient::UniversalMCPClient(std::string server_name, std::unique_ptr<db::MCPConnectionType> connection_type,
                                       std::optional<std::int64_t> server_id, std::shared_ptr<db::Database> database,
                                       std::shared_ptr<MCPTransport> transport)
    : server_id_(server_id),
      server_name_(std::move(server_name)),
      connection_type_(std::move(connection_type)),
      transport_(std::move(transport)),
      database_(std::move(database)) {}

UniversalMCPClient::UniversalMCPClient(UniversalMCPClient&&) noexcept = default;
UniversalMCPClient& UniversalMCPClient::operator=(UniversalMCPClient&&) noexcept = default;
UniversalMCPClient::~UniversalMCPClient() = default;

Result<UniversalMCPClient> UniversalMCPClient::new_(std::string, db::MCPConnectionType, std::optional<std::int64_t>,
                                                    std::shared_ptr<db::Database>) {
  return fail("UniversalMCPClient is not available in this build");
}

Status UniversalMCPClient::connect() { return transport_->connect(); }

Result<UniversalMCPClient> UniversalMCPClient::clone() const {
  return fail("Failed to clone UniversalMCPClient config");
}

// Unlike clone(), which answers with an error, this gives a second client on the same transport
// and database. The connection type is held by unique_ptr, so it is copied into a new object.
UniversalMCPClient UniversalMCPClient::share() const {
  UniversalMCPClient copy(server_name_, std::make_unique<db::MCPConnectionType>(*connection_type_), server_id_,
                          database_, transport_);
  // The constructor takes no shared process, so it has to be carried over separately.
  copy.shared_process_ = shared_process_;
  return copy;
}

ConnectionKind UniversalMCPClient::kind() const {
  // Depends on the order of the alternatives in the connection type: reordering them would change
  // the answer without a compile error, and an added one would fall into DockerGateway.
  switch (connection_type_->value.index()) {
    case 0: return ConnectionKind::Stdio;
    case 1: return ConnectionKind::Http;
    default: return ConnectionKind::DockerGateway;
  }
}

void UniversalMCPClient::replace_transport(std::unique_ptr<MCPTransport> transport) {
  // Only this client switches: those made earlier by share() keep the old transport, which lives
  // until its last holder lets go.
  transport_ = std::move(transport);
}

Result<nlohmann::json> UniversalMCPClient::initialize() { return transport_->initialize(); }
Status UniversalMCPClient::send_notification() { return transport_->send_notification(); }
Result<std::vector<Tool>> UniversalMCPClient::list_tools() { return transport_->list_tools(); }
Result<std::vector<Prompt>> UniversalMCPClient::list_prompts() { return transport_->list_prompts(); }
Result<std::vector<Resource>> UniversalMCPClient::list_resources() { return transport_->list_resources(); }
Result<nlohmann::json> UniversalMCPClient::call_tool(std::string_view name, const nlohmann::json& arguments,
                                                     std::optional<std::chrono::milliseconds> limit) {
  return transport_->call_tool_limited(name, arguments, limit);
}
// A moved-from client has a null transport and answers false here.
bool UniversalMCPClient::is_connected() const { return transport_ && transport_->is_connected(); }
std::string UniversalMCPClient::debug_string() const { return "UniversalMCPClient"; }

// Matches case-sensitive substrings, and any one of the three is enough: "Session not found" is
// tolerated, "404 Not Found" is not.
bool initialized_notification_refusal_tolerated(std::string_view error_text) {
  return error_text.find("notifications/initialized") != std::string_view::npos ||
         error_text.find("Method") != std::string_view::npos || error_text.find("not found") != std::string_view::npos;
}

}  // namespace orv::mcp_client
