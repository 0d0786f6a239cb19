// The legacy HTTP-with-SSE mode's state, shared by a connection and its
// event-stream thread.
#pragma once

namespace orv::mcp_client {

struct SseState {};

}  // namespace orv::mcp_client
