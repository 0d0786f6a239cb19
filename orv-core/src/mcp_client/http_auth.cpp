// The 401 branch of HttpMCPConnection's exchange.
#include "mcp_client/http_connection.h"

namespace orv::mcp_client {

// Goes through remote_failure() so that last_error_ keeps the typed error as well; a connection
// without a server name reports an empty one.
Status HttpMCPConnection::handle_unauthorized(const std::optional<std::string>& www_authenticate, std::uint32_t) {
  return std::unexpected(remote_failure(RemoteServerError{RemoteServerError::AuthenticationRequired{
      server_name_.value_or(""), std::nullopt, www_authenticate}}));
}

}  // namespace orv::mcp_client
