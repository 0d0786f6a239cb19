// The one-shot client: an MCP server started as a child for one answer (a
// tool handler's call of a registered server's tool, a status probe), used
// synchronously and dropped, which ends the child.
//
// The exchange runs over a ChildChannel (mcp_client/child_channel.h), so
// replies are matched by id, the server's own requests are answered at once
// (roots/list with the roots the caller gave, ping, -32601 for the rest) and
// notifications never pass for an answer. Progress and cancellation notices
// go to standard error; the client never reads standard input.
//
// An MCPClient is move-only and used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp_client/child_channel.h"
#include "util/error.h"

namespace orv::mcp_client {

struct OneShotOptions {
  // The answer to the server's roots/list requests; none by default.
  std::vector<ChildRoot> roots;
  // The longest wait for one answer; unset waits without limit.
  std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(30);
};

class MCPClient {
 public:
  MCPClient(MCPClient&&) noexcept;
  MCPClient& operator=(MCPClient&&) noexcept;
  ~MCPClient();

  // Writes `request` (which carries its "id") and waits for the reply with
  // that id; the reply's "result", or: "MCP Error {code}: {message}" for a
  // reply with "error" (even beside a "result"), "No result in response",
  // or the channel's failure ("Server closed connection", the time-out...).
  Result<nlohmann::json> send_request(nlohmann::json request);

  // One initialize exchange offering `version`; its "result".
  Result<nlohmann::json> initialize_with_version(std::string_view version);
  // Tries the known protocol versions from the newest; the first accepted
  // answer's "result", or the error of the oldest version's trial.
  Result<nlohmann::json> negotiate_protocol();
  // notifications/initialized; marks the client initialized.
  Status send_initialized();
  bool initialized() const { return initialized_; }

  // The next request id (the counter only grows; wraps at 2^32).
  std::uint32_t next_request_id() { return ++request_id_; }
  std::uint32_t pid() const;
  std::string stderr_tail() const;

 private:
  friend Result<MCPClient> spawn_stdio_server(std::string_view, const std::vector<std::string>&,
                                              OneShotOptions);
  MCPClient(std::unique_ptr<ChildChannel> channel, std::optional<std::chrono::milliseconds> timeout);

  std::unique_ptr<ChildChannel> channel_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::uint32_t request_id_ = 0;
  bool initialized_ = false;
};

// Starts `command` with `args` as a child of the install
// (project::resolve_install_root): the command resolved against the install
// root (project::resolve_relative_path), the install's own Node.js first on
// the child's PATH (find_node), the install root as its working folder. A
// start failure is the system's text; nothing is left registered then.
Result<MCPClient> spawn_stdio_server(std::string_view command, const std::vector<std::string>& args,
                                     OneShotOptions options = {});

// One tools/call on the client; runs the handshake first when the client
// has not had it. The reply's "result", or the exchange's error unchanged.
Result<nlohmann::json> call_tool(MCPClient& client, std::string_view tool_name, nlohmann::json arguments);

// How the client reads a reply message (no "method"): its "result", or the
// errors send_request() names; "Invalid response format" for a message
// without "result" and "id". Pure.
Result<nlohmann::json> reply_result(const nlohmann::json& reply);

// The standard-error line a server notification gives, when it gives one:
// notifications/progress "🔄 Operation {}: {:.1}% - {}" (or without " - {}"),
// notifications/cancelled "❌ Operation {} cancelled: {}". Pure.
std::optional<std::string> notice_line(const nlohmann::json& notification);

}  // namespace orv::mcp_client
