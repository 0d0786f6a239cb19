// What the MCP client reads out of a server's WWW-Authenticate header before
// handing a sign-in over to OAuth: the address of the server's
// protected-resource metadata. Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::mcp_client {

// The value of the header's resource_metadata parameter, for a Bearer
// challenge only (the word "bearer" anywhere in the header, in any case).
// The quoted form resource_metadata="<url>" is looked for first, then the
// bare form resource_metadata=<url> ending at white space or a comma; both
// are matched case-sensitively on the header as given. Nothing otherwise.
std::optional<std::string> parse_resource_metadata(std::string_view header);

}  // namespace orv::mcp_client
