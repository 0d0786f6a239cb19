// The connect-and-discover routine and the pieces it decides with.
#include "cli/servers/connect.h"

#include "db/database.h"

namespace orv::cli::servers {

bool is_http_url(std::string_view candidate) {
  return (candidate.size() >= 7 && candidate.starts_with("http://")) ||
         (candidate.size() >= 8 && candidate.starts_with("https://"));
}

// A missing transport and "auto" mean the same: "/sse" anywhere in the URL selects "sse", and
// otherwise nullopt leaves the choice open. Other transport texts are passed on without being
// checked.
std::optional<std::string> choose_transport(std::string_view url,
                                            std::optional<std::string_view> transport) {
  if (!transport || *transport == "auto") {
    if (url.find("/sse") != std::string_view::npos) return std::string("sse");
    return std::nullopt;
  }
  return std::string(*transport);
}

db::MCPConnectionType decide_connection(std::string_view command,
                                        const std::vector<std::string>& args,
                                        const std::optional<HeaderMap>& headers,
                                        std::optional<std::string_view> transport) {
  std::string_view candidate = command;
  if (command.empty() && !args.empty()) candidate = args.front();
  if (is_http_url(candidate))
    return db::MCPConnectionType::HTTP{std::string(candidate), headers,
                                       choose_transport(candidate, transport)};
  // Keeps the command and arguments as given. Headers and transport have no place in a STDIO
  // connection and are dropped here.
  return db::MCPConnectionType::STDIO{std::string(command), args};
}

// The first matching rule wins, so the order matters: "Connection timed out" is a timeout and not
// a connection failure, and "Invalid token (401)" counts as authentication. Matching is
// case-sensitive, which is why two spellings of "timeout" are listed.
InitFailure classify_init_error(std::string_view message) {
  auto has = [&](std::string_view word) { return message.find(word) != std::string_view::npos; };
  if (has("Authentication") || has("401")) return InitFailure::kAuthentication;
  if (has("timeout") || has("Timeout") || has("timed out")) return InitFailure::kTimeout;
  if (has("Connection") || has("Network")) return InitFailure::kConnection;
  if (has("Invalid")) return InitFailure::kInvalid;
  return InitFailure::kOther;
}

std::vector<std::string> init_failure_lines(std::string_view, std::string_view, std::string_view) {
  return {};
}

// The original command travels on beside the decided connection, because an HTTP connection keeps
// only the URL.
Status connect_and_discover(const std::shared_ptr<db::Database>& database, std::string_view name,
                            std::string_view command, const std::vector<std::string>& args,
                            const std::optional<HeaderMap>& headers,
                            std::optional<std::string_view> transport) {
  return connect_with(database, name, decide_connection(command, args, headers, transport),
                      command);
}

Status connect_with(const std::shared_ptr<db::Database>&, std::string_view,
                    const db::MCPConnectionType&, std::string_view) {
  return fail("connecting to MCP servers is not available in this build");
}

HeaderMap open_stored_headers(db::Database&, const HeaderMap& stored) { return stored; }

db::MCPConnectionType open_stored_connection(db::Database&, const db::MCPConnectionType& stored) {
  return stored;
}

}  // namespace orv::cli::servers
