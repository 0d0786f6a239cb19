// The transport of servers of the Docker MCP catalogue: one `docker mcp
// gateway run` child serves every catalogue server named on its command line
// as one MCP server over standard input and output.
//
// The gateway process is a SharedGatewayProcess held by counted reference:
// the connection that started it holds one, the client handle may hold more
// (shared_process()), and the process ends with its last reference. Its
// requests go one at a time under its lock; replies are matched by id and
// each waits at most 30 s. SharedGatewayProcess is thread-safe; a
// DockerGatewayMCPConnection is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp_client/transport.h"
#include "util/error.h"

namespace orv::db {
struct MCPConnectionType;
}

namespace orv::mcp_client {

class ChildChannel;

// The gateway's arguments after "docker": "mcp", "gateway", "run",
// "--secrets", "docker-desktop", "--servers", the servers joined with ","
// (an empty argument for none).
std::vector<std::string> gateway_arguments(const std::vector<std::string>& servers);

// One page of a listing answer: the entries of `member` ("tools",
// "prompts", "resources") in the reply's "result", and its "nextCursor".
// An "error" answer, or a result without the member, gives no entries and
// no cursor; a member that is not an array, or an entry without its
// required member, fails with the JSON reader's text. Defined for Tool,
// Prompt and Resource.
template <typename T>
struct ListingPage {
  std::vector<T> items;
  std::optional<std::string> next_cursor;
};
template <typename T>
Result<ListingPage<T>> read_listing_page(const nlohmann::json& reply, std::string_view member);

class SharedGatewayProcess {
 public:
  // Starts `docker` (found on PATH) with gateway_arguments(servers),
  // standard error discarded, registered in the child list, then waits the
  // gateway's fixed 2 s of start-up. Fails with the system's text.
  static Result<std::shared_ptr<SharedGatewayProcess>> start(const std::vector<std::string>& servers);

  // Ends the child and takes it out of the child list.
  ~SharedGatewayProcess();
  SharedGatewayProcess(const SharedGatewayProcess&) = delete;
  SharedGatewayProcess& operator=(const SharedGatewayProcess&) = delete;

  // One request under the lock: the next id, {"id","jsonrpc","method"} and
  // "params" when given; the whole reply object ("error" answers
  // included). Failures: "Empty response from Docker Gateway (read 0 bytes)"
  // once the gateway's output has ended, "Failed to read response: {}", the
  // write's text, or the time-out.
  // `limit` replaces the 30 s wait for this request.
  Result<nlohmann::json> request(std::string_view method, const nlohmann::json* params,
                                 std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // One notification line under the lock; nothing is read.
  Status notify(std::string_view method);

  // Whether the gateway still runs.
  bool running() const;
  std::uint32_t pid() const;

 private:
  explicit SharedGatewayProcess(std::unique_ptr<ChildChannel> channel);

  std::unique_ptr<ChildChannel> channel_;
  std::mutex mutex_;
  std::uint32_t request_id_ = 0;  // guarded by mutex_; the last id used
};

class DockerGatewayMCPConnection final : public MCPTransport {
 public:
  // From the server's name and its "DOCKER_GATEWAY" connection type (a
  // connection type of another kind leaves the server list empty).
  DockerGatewayMCPConnection(std::string server_name, const db::MCPConnectionType& type);
  ~DockerGatewayMCPConnection() override;

  std::string debug_string() const override;
  // Keeps a held process; otherwise starts a gateway of its own.
  Status connect() override;
  // Offers "2024-11-05"; the whole reply object.
  Result<nlohmann::json> initialize() override;
  Status send_notification() override;
  // Every page (following "nextCursor", at most 100); an "error" answer or
  // an answer without the list gives an empty list.
  Result<std::vector<Tool>> list_tools() override;
  Result<std::vector<Prompt>> list_prompts() override;
  Result<std::vector<Resource>> list_resources() override;
  // The whole reply object; an "error" answer is a value, not a failure.
  Result<nlohmann::json> call_tool(std::string_view name, const nlohmann::json& arguments) override;
  Result<nlohmann::json> call_tool_limited(std::string_view name, const nlohmann::json& arguments,
                                           std::optional<std::chrono::milliseconds> limit) override;
  // Holds a process and that process still runs.
  bool is_connected() const override;
  std::shared_ptr<SharedGatewayProcess> shared_process() const override { return shared_; }
  // Uses `process` (another connection's gateway) from now on: connect then
  // keeps it and no gateway of its own is started.
  void adopt_process(std::shared_ptr<SharedGatewayProcess> process) { shared_ = std::move(process); }

  const std::vector<std::string>& docker_servers() const { return docker_servers_; }

 private:
  template <typename T>
  Result<std::vector<T>> list(std::string_view method, std::string_view member);

  std::string server_name_;
  std::vector<std::string> docker_servers_;
  std::string transport_;              // carried from the configuration; unused
  std::optional<std::uint16_t> port_;  // likewise
  std::shared_ptr<SharedGatewayProcess> shared_;
};

}  // namespace orv::mcp_client
