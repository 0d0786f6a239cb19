// The pooled transport to an MCP server run as a child process, speaking
// JSON-RPC lines over its standard input and output through a ChildChannel.
//
// connect() and initialize() are for the one thread that sets the connection
// up; after them, requests (send_request with its limit, call_tool_limited,
// the listings) may come from several threads at once: ids come from an
// atomic counter and the channel matches each reply to its request. The
// pool hands one connection to every caller of a server this way.
// Releasing it ends the child.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp_client/child_channel.h"
#include "mcp_client/list_pages.h"  // kMaxListPages
#include "mcp_client/transport.h"

namespace orv::db {
class Database;
}

namespace orv::mcp_client {

class StdioMCPConnection : public MCPTransport {
 public:
  // Unconnected. With `database` and `server_id` the handshake starts from
  // the server's saved protocol version and saves the one that succeeds.
  StdioMCPConnection(std::string command, std::vector<std::string> args, std::optional<std::int64_t> server_id,
                     std::vector<ChildRoot> server_roots, std::shared_ptr<db::Database> database = nullptr);
  // The connection of a registered server: its roots read from the core
  // database (none when they cannot be read).
  static std::unique_ptr<StdioMCPConnection> for_server(std::string command, std::vector<std::string> args,
                                                        std::int64_t server_id,
                                                        std::shared_ptr<db::Database> database);
  ~StdioMCPConnection() override;

  std::string debug_string() const override;
  // Starts the child: the command resolved under the install root (a bare
  // name through PATH), the install root as its working folder, PATH led by
  // the install's `.node` folder when it holds `node`. A second connect ends
  // the first child.
  Status connect() override;
  // Negotiates the protocol version (the saved one, then newest first);
  // returns the answer's "result".
  Result<nlohmann::json> initialize() override;
  Status send_notification() override;
  // The listings follow "nextCursor" to the end, at most 100 pages.
  Result<std::vector<Tool>> list_tools() override;
  // Never fail: a failed exchange gives the empty list.
  Result<std::vector<Prompt>> list_prompts() override;
  Result<std::vector<Resource>> list_resources() override;
  Result<nlohmann::json> call_tool(std::string_view name, const nlohmann::json& arguments) override;
  // The same bounded by `limit` (unset: as send_request chooses).
  Result<nlohmann::json> call_tool_limited(std::string_view name, const nlohmann::json& arguments,
                                           std::optional<std::chrono::milliseconds> limit) override;
  // Whether the child still runs.
  bool is_connected() const override;

  // Sends one request (its "id" is filled in from the connection's counter)
  // and returns the answer's "result". The limit is `limit` when given, else
  // timeout_override_secs when set (taken and cleared), else 120 s for a
  // tools/call of "call_with_session", else 30 s.
  Result<nlohmann::json> send_request(std::string_view method, const nlohmann::json& params,
                                      std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // What the child wrote last to standard error (at most 4 KiB).
  std::string stderr_tail() const;
  // The child's process id; 0 when none is held.
  std::uint32_t pid() const;

  // The limit of the next request only, in seconds. Connection state: only
  // for a connection one caller uses alone; shared connections pass the
  // limit with the request.
  std::optional<std::uint64_t> timeout_override_secs;

  // The version the last initialize agreed on.
  const std::optional<std::string>& protocol_version() const { return protocol_version_; }
  std::uint32_t request_id() const { return request_id_.load(); }

 private:
  std::string command_;
  std::vector<std::string> args_;
  std::optional<std::int64_t> server_id_;
  std::vector<ChildRoot> server_roots_;
  std::shared_ptr<db::Database> database_;
  std::atomic<std::uint32_t> request_id_{0};
  std::optional<std::string> protocol_version_;
  std::unique_ptr<ChildChannel> channel_;
};

// Reads the entries of a tools/list, prompts/list or resources/list answer
// leniently: a missing or mistyped member takes its default ("unknown" for
// the name or uri).
Tool tool_from_wire(const nlohmann::json& entry);
Prompt prompt_from_wire(const nlohmann::json& entry);
Resource resource_from_wire(const nlohmann::json& entry);

}  // namespace orv::mcp_client
