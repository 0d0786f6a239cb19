// The hand-over of a failed connect to OAuth: when a remote server demands
// authorisation, the flow that obtains and stores a new token for it and
// gives the client a transport carrying it.
#pragma once

#include "util/error.h"

namespace orv::mcp_client {
class UniversalMCPClient;
}

namespace orv::oauth_bridge {

// True when a new token was obtained and stored for the client's server
// (the caller then connects again), false when OAuth does not apply or
// cannot be completed, an error when the authorisation flow itself failed.
// No authorisation flow is built yet: the answer is always false, so the
// caller keeps the connect failure it had.
Result<bool> handle_connect_auth(mcp_client::UniversalMCPClient& client, const Error& failure);

}  // namespace orv::oauth_bridge
