// The hand-over of a failed connect to OAuth: when a remote server demands
// authorisation, the configuration it advertised is saved (with a client
// registered where the provider offers registration), the interactive
// authorisation runs in the user's terminal and browser, and the client gets
// a transport carrying the new token.
//
// The interactive part runs only where a person can answer: standard input
// and output both at a terminal. Elsewhere (the daemon, the worker,
// mcp-server, anything on pipes) the configuration is still saved, but no
// port is bound, no browser opened, nothing written to standard output; one
// line on standard error names the command that finishes the authorisation.
//
// Runs on the caller's thread and blocks it for as long as the person takes
// (the loopback listener waits up to five minutes). The client is used by
// this call alone until it returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/credentials.h"
#include "util/error.h"

namespace orv::mcp_client {
class UniversalMCPClient;
struct OAuthDiscoveryInfo;
}  // namespace orv::mcp_client

namespace orv::oauth_bridge {

// The redirect URI a discovered configuration gets when none is stored.
inline constexpr std::string_view kDiscoveredRedirectUri = "http://localhost:8080/callback";

// True when a new token was obtained and stored for the client's server and
// the client's transport now carries it (the caller then connects again);
// false when the failure is not an authorisation failure, the client has no
// server id or database, no usable configuration is stored, the process is
// not at a terminal, or the flow did not succeed; an error when the
// transport could not be rebuilt after a successful flow (the tokens stay
// stored). The typed failure (WWW-Authenticate, discovery facts) is read
// from the client's HTTP transport's last_error().
Result<bool> handle_auth_error(mcp_client::UniversalMCPClient& client, const Error& failure);

// From now on the process never runs the interactive part, at a terminal or
// not: a process that serves other programs (orv's own MCP server) must not
// hold a request while it waits for a person.
void forbid_interactive_authorisation();

// The same with the terminal test's answer given: `interactive` false
// behaves as in a process on pipes.
Result<bool> handle_auth_error(mcp_client::UniversalMCPClient& client, const Error& failure, bool interactive);

// The discovered scopes without those beginning with "mcp:" (case-sensitive),
// joined by one blank; none when none is left.
std::optional<std::string> kept_scopes(const std::vector<std::string>& scopes);

// What a discovery saves: the discovered endpoints, `redirect_uri`, the
// registered client (id and secret together) when there is one, the kept
// scope and the issuer as provider. A field the discovery leaves empty keeps
// its `stored` value. (The caller passes the stored redirect URI when there
// is one, with the listener's port when a client is registered for it.)
db::OAuthConfig discovered_config(std::int64_t server_id, const std::optional<db::OAuthConfig>& stored,
                                  const mcp_client::OAuthDiscoveryInfo& info,
                                  const std::optional<std::string>& client_id,
                                  const std::optional<std::string>& client_secret,
                                  const std::optional<std::string>& scope, const std::string& redirect_uri);

}  // namespace orv::oauth_bridge
