// Command values of parallel … lenses: parallel tool runs, brain, server
// switches, MCP serving, the work log, syncs, and the groups whose
// sub-commands other subsystems declare.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/mcp.h"
#include "cli/commands/conversation.h"
#include "cli/commands/handler.h"
#include "cli/commands/board.h"
#include "cli/commands/lenses.h"
#include "cli/commands/traits.h"

namespace orv::cli::cmd {

struct Parallel {
  static constexpr std::string_view kName = "parallel";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string intent;
  std::optional<std::string> context;
  void fields(auto& f) {
    f("intent", intent);
    f("context", context);
  }
};
// Runs an intent's plan of tools at once (cli/handlers/servers_parallel.cpp).
orv::Status handle(const Parallel& command, DispatchContext& context);

struct ParallelCustom {
  static constexpr std::string_view kName = "parallel-custom";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string tools;
  std::optional<std::string> args;
  void fields(auto& f) {
    f("tools", tools);
    f("args", args);
  }
};
// Runs the listed server:tool calls at once (cli/handlers/servers_parallel.cpp).
orv::Status handle(const ParallelCustom& command, DispatchContext& context);

struct Brain {
  static constexpr std::string_view kName = "brain";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string query;
  bool verbose = false;
  bool test_params = false;
  bool clean = false;
  void fields(auto& f) {
    f("query", query);
    f("verbose", verbose);
    f("test_params", test_params);
    f("clean", clean);
  }
};
// One sentence through the brain loader in this process; SQL to the
// console, `--test-params` to the parameter test (cli/handlers/brain.cpp).
orv::Status handle(const Brain& command, DispatchContext& context);

struct ClearCache {
  static constexpr std::string_view kName = "clear-cache";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  void fields(auto&) {}
};
// Empties a brain loader's parameter cache (cli/handlers/clear_cache.cpp).
orv::Status handle(const ClearCache& command, DispatchContext& context);

struct Enable {
  static constexpr std::string_view kName = "enable";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  void fields(auto& f) { f("name", name); }
};
// Switches a registered server on (cli/handlers/servers_admin.cpp).
orv::Status handle(const Enable& command, DispatchContext& context);

struct Disable {
  static constexpr std::string_view kName = "disable";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  void fields(auto& f) { f("name", name); }
};
// Switches a registered server off (cli/handlers/servers_admin.cpp).
orv::Status handle(const Disable& command, DispatchContext& context);

struct McpServer {
  static constexpr std::string_view kName = "mcp-server";
  static constexpr CommandTraits kTraits{
      .phase = Phase::CoreDatabase, .nets = SafetyNets::None, .process_guard = false};
  std::optional<std::string> tool;
  bool http = false;
  std::optional<std::uint16_t> port;
  std::optional<std::string> profile;
  std::optional<std::string> vault;
  bool allow_remember = false;
  std::optional<std::string> client_id;
  void fields(auto& f) {
    f("tool", tool);
    f("http", http);
    f("port", port);
    f("profile", profile);
    f("vault", vault);
    f("allow_remember", allow_remember);
    f("client_id", client_id);
  }
};

// Handler of `mcp-server` (cli/handlers/mcp_server.cpp): serves the MCP
// protocol over standard input and output, or over loopback HTTP.
orv::Status handle(const McpServer& command, DispatchContext& context);

struct Log {
  static constexpr std::string_view kName = "log";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string message;
  void fields(auto& f) { f("message", message); }
};

struct SyncDocker {
  static constexpr std::string_view kName = "sync-docker";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  void fields(auto&) {}
};
// cli/handlers/servers_sync_docker.cpp
orv::Status handle(const SyncDocker& command, DispatchContext& context);

struct SyncMappings {
  static constexpr std::string_view kName = "sync-mappings";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string server;
  bool verbose = false;
  void fields(auto& f) {
    f("server", server);
    f("verbose", verbose);
  }
};

// Handler of `sync-mappings` (cli/handlers/routing_rules.cpp): id mappings
// learnt from the server's discovery tools through the connection pool.
orv::Status handle(const SyncMappings& command, DispatchContext& context);

}  // namespace orv::cli::cmd
