// Prompt and resource catalogues of HttpMCPConnection.
#include "mcp_client/http_connection.h"

#include "records/mcp_catalogue.h"

namespace orv::mcp_client {

Result<std::vector<Prompt>> HttpMCPConnection::list_prompts() { return std::vector<Prompt>{}; }

Result<std::vector<Resource>> HttpMCPConnection::list_resources() { return std::vector<Resource>{}; }

}  // namespace orv::mcp_client
