// Bringing an MCP server into the system: the one routine every verb that
// registers or re-registers a server ends in (`connect`, `reconnect`,
// `update-config`, `import-servers`). It decides how the server is reached,
// records it, opens a live client, handshakes, lists the catalogue, stores
// it, embeds the tools for the intent router, logs the installation and
// prints a summary; a failed handshake prints a diagnosis with hints.
//
// Header values of a remote server may carry an API key: they are stored
// sealed ("enc:v2:" under the install key beside the core file) and opened
// again with `open_stored_headers` by whoever connects from the stored row.
//
// Not thread-safe to run twice for one name at once; every wait is the
// client's own (its time limits bound the whole routine).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/servers.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli::servers {

using HeaderMap = std::map<std::string, std::string>;

// Whether `candidate` is an HTTP(S) URL: at least 7 bytes starting with
// "http://", or at least 8 starting with "https://"; case-sensitive.
bool is_http_url(std::string_view candidate);

// The transport of an HTTP connection: absent or "auto" gives "sse" when
// the URL holds "/sse" and nothing otherwise; any other hint (the empty
// text included) is kept as it is.
std::optional<std::string> choose_transport(std::string_view url,
                                            std::optional<std::string_view> transport);

// How a server is reached. The URL candidate is `command`, or the first of
// `args` when `command` is empty; a URL gives HTTP with `headers`, anything
// else STDIO with `command` and `args` (the headers dropped).
db::MCPConnectionType decide_connection(std::string_view command,
                                        const std::vector<std::string>& args,
                                        const std::optional<HeaderMap>& headers,
                                        std::optional<std::string_view> transport);

// The classes of a failed initialize, tried in this order on the message.
enum class InitFailure { kAuthentication, kTimeout, kConnection, kInvalid, kOther };

InitFailure classify_init_error(std::string_view message);

// The lines printed for a failed initialize of server `name` started as
// `command` (the caller's text, shown in the Connection class's hint).
std::vector<std::string> init_failure_lines(std::string_view message, std::string_view name,
                                            std::string_view command);

// The line printed when the initialized notification could not be sent:
// a refusal the server may make ("notifications/initialized", "Method" or
// "not found" in the text) is fine; anything else is a warning.
std::string notification_failure_line(std::string_view error_text);

// The shared routine: decides the connection from `command`, `args`,
// `headers` and `transport`, then runs as `connect_with`. Errors come back
// with the client's or the database's own message; lines go to standard
// output (debug lines to standard error when DEBUG is set).
Status connect_and_discover(const std::shared_ptr<db::Database>& database, std::string_view name,
                            std::string_view command, const std::vector<std::string>& args,
                            const std::optional<HeaderMap>& headers,
                            std::optional<std::string_view> transport);

// The same routine for a connection already decided, as a reconnect from
// the stored row needs it: a Docker-gateway server stays one and an HTTP
// server keeps its headers and transport. Header values are taken as plain
// text (open the stored ones first). `command` is the text shown in the
// Connection class's hint.
Status connect_with(const std::shared_ptr<db::Database>& database, std::string_view name,
                    const db::MCPConnectionType& connection, std::string_view command);

// Stored header values made plain again: each sealed value opened under
// the install key beside `database`'s file; one that cannot be opened reads
// as the empty text. Plain values (rows from before sealing) stay as they are.
HeaderMap open_stored_headers(db::Database& database, const HeaderMap& stored);

// The connection with its HTTP header values opened (other kinds unchanged).
db::MCPConnectionType open_stored_connection(db::Database& database,
                                             const db::MCPConnectionType& stored);

}  // namespace orv::cli::servers
