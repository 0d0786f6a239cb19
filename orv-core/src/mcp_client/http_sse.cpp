// The legacy HTTP-with-SSE mode of HttpMCPConnection.
#include "mcp_client/http_connection.h"

#include <nlohmann/json.hpp>

#include "mcp_client/http_sse.h"

namespace orv::mcp_client {

// Fails at once with the same text as send_sse_request, before any SseState exists or a thread is
// started, so stop_sse_stream and sse_event_task have nothing to end or read.
Status HttpMCPConnection::start_sse_stream() { return std::unexpected(Error("SSE transport not available")); }

Result<nlohmann::json> HttpMCPConnection::send_sse_request(std::string_view, const std::optional<nlohmann::json>&) {
  return std::unexpected(Error("SSE transport not available"));
}

void HttpMCPConnection::stop_sse_stream() {}

void HttpMCPConnection::sse_event_task(std::shared_ptr<SseState>) {}

}  // namespace orv::mcp_client
