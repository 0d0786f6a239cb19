// Command values of the `mcp` group: attaching local MCP clients to orv's
// own server, and seeing what they are allowed and what they did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/handler.h"
#include "cli/commands/traits.h"
#include "cli/parser/one_of.h"

namespace orv::cli::cmd {

namespace mcp_cmd {
// Every value is optional here: the announced defaults (port 8787, vault
// "portable", id "custom", 120 calls a minute) are the handler's, so an
// explicit value equal to one of them still reaches it as given.
struct Install {
  static constexpr std::string_view kName = "install";
  std::optional<std::string> client;
  std::optional<std::string> profile;
  bool http = false;
  std::optional<std::uint16_t> port;
  bool print = false;
  std::optional<std::string> vault;
  std::optional<std::string> client_id;
  std::optional<std::string> label;
  std::optional<std::int64_t> rate_limit;  // 0 means unlimited to the server
  void fields(auto& f) {
    f("client", client);
    f("profile", profile);
    f("http", http);
    f("port", port);
    f("print", print);
    f("vault", vault);
    f("client_id", client_id);
    f("label", label);
    f("rate_limit", rate_limit);
  }
};
struct List {
  static constexpr std::string_view kName = "list";
  bool json = false;
  void fields(auto& f) { f("json", json); }
};
struct Clients {
  static constexpr std::string_view kName = "clients";
  bool json = false;
  void fields(auto& f) { f("json", json); }
};
struct Revoke {
  static constexpr std::string_view kName = "revoke";
  std::string client;
  bool json = false;
  void fields(auto& f) {
    f("client", client);
    f("json", json);
  }
};
struct Uninstall {
  static constexpr std::string_view kName = "uninstall";
  std::string client;
  void fields(auto& f) { f("client", client); }
};
struct Audit {
  static constexpr std::string_view kName = "audit";
  std::optional<std::string> client;
  bool denied = false;
  std::optional<std::int64_t> limit;  // the handler shows 40 rows when absent
  bool summary = false;
  bool json = false;
  void fields(auto& f) {
    f("client", client);
    f("denied", denied);
    f("limit", limit);
    f("summary", summary);
    f("json", json);
  }
};
}  // namespace mcp_cmd

using McpCommand = OneOf<mcp_cmd::Install, mcp_cmd::List, mcp_cmd::Clients, mcp_cmd::Revoke,
                         mcp_cmd::Uninstall, mcp_cmd::Audit>;

struct Mcp {
  static constexpr std::string_view kName = "mcp";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  McpCommand command;
  void fields(auto& f) { f.group(command); }
};

// Handlers of `mcp` and of each of its sub-commands (cli/handlers/mcp.cpp).
orv::Status handle(const Mcp& command, DispatchContext& context);
orv::Status handle(const mcp_cmd::Install& command, DispatchContext& context);
orv::Status handle(const mcp_cmd::List& command, DispatchContext& context);
orv::Status handle(const mcp_cmd::Clients& command, DispatchContext& context);
orv::Status handle(const mcp_cmd::Revoke& command, DispatchContext& context);
orv::Status handle(const mcp_cmd::Uninstall& command, DispatchContext& context);
orv::Status handle(const mcp_cmd::Audit& command, DispatchContext& context);

}  // namespace orv::cli::cmd
