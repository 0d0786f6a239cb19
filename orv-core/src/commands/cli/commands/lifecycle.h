// Command values of remove, status, reconnect, health-check, migrate,
// remove-all, reconnect-all, config, update-config, config-startup,
// export-servers and import-servers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/handler.h"
#include "cli/commands/traits.h"

namespace orv::cli::cmd {

// Describes the server commands that are not nested in a group, each as a struct of plain data
// with a handler overload beside it. The struct's type picks the overload, so a command without
// arguments still needs a type of its own. `fields` hands the arguments one at a time to a visitor
// by reference, and the handler receives the value as const together with the dispatch context.
// The commands here share one phase, `Phase::CoreDatabase`.
struct Remove {
  static constexpr std::string_view kName = "remove";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  void fields(auto& f) { f("name", name); }
};
// Removes the server and everything stored of it (cli/handlers/servers_admin.cpp).
orv::Status handle(const Remove& command, DispatchContext& context);

// From here on, plain `Status` in this namespace means this command, which is why handlers spell
// their return type `orv::Status`. Without the qualifier they would be declared to return the
// command value.
struct Status {
  static constexpr std::string_view kName = "status";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::optional<std::string> name;  // absent: every server
  bool detailed = false;
  void fields(auto& f) {
    f("name", name);
    f("detailed", detailed);
  }
};
// Probes one or every server live (cli/handlers/servers_live.cpp).
orv::Status handle(const Status& command, DispatchContext& context);

// `name` is not optional as it is in `Status`: reconnecting all servers is the separate command
// `ReconnectAll`.
struct Reconnect {
  static constexpr std::string_view kName = "reconnect";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  void fields(auto& f) { f("name", name); }
};
orv::Status handle(const Reconnect& command, DispatchContext& context);

struct HealthCheck {
  static constexpr std::string_view kName = "health-check";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool metrics = false;
  void fields(auto& f) { f("metrics", metrics); }
};
// Every active server through the pool or the inspector (cli/handlers/servers_diagnostics.cpp).
orv::Status handle(const HealthCheck& command, DispatchContext& context);

struct Migrate {
  static constexpr std::string_view kName = "migrate";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  void fields(auto&) {}
};
// Checks orv-core.db and reports its schema version (cli/handlers/lifecycle.cpp).
orv::Status handle(const Migrate& command, DispatchContext& context);

// No field carries a ready-made yes, so the handler's question cannot be answered in advance
// through this value.
struct RemoveAll {
  static constexpr std::string_view kName = "remove-all";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  void fields(auto&) {}
};
// Removes every server after asking (cli/handlers/servers_admin.cpp).
orv::Status handle(const RemoveAll& command, DispatchContext& context);

struct ReconnectAll {
  static constexpr std::string_view kName = "reconnect-all";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  void fields(auto&) {}
};
orv::Status handle(const ReconnectAll& command, DispatchContext& context);

struct Config {
  static constexpr std::string_view kName = "config";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  void fields(auto& f) { f("name", name); }
};
orv::Status handle(const Config& command, DispatchContext& context);

struct UpdateConfig {
  static constexpr std::string_view kName = "update-config";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  // A plain text, not a nested choice as the member of this name is in the group structs. In the
  // handler, whose parameter is also called `command`, it reads `command.command`.
  std::string command;
  std::vector<std::string> args;
  void fields(auto& f) {
    f("name", name);
    f("command", command);
    f("args", args);
  }
};
orv::Status handle(const UpdateConfig& command, DispatchContext& context);

struct ConfigStartup {
  static constexpr std::string_view kName = "config-startup";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  std::vector<std::string> startup_args;  // "key=value" texts as typed, from --set
  void fields(auto& f) {
    f("name", name);
    // The key follows the member's name while the option typed is `--set`, so a key need not match
    // the option's spelling. An entry such as "a=1" arrives unsplit, and the handler has to find
    // the `=`.
    f("startup_args", startup_args);
  }
};
// Stores the server's startup settings (cli/handlers/servers_admin.cpp).
orv::Status handle(const ConfigStartup& command, DispatchContext& context);

// Neither this value nor `ImportServers` has a path field, so a file name cannot reach their
// handlers through it.
struct ExportServers {
  static constexpr std::string_view kName = "export-servers";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  void fields(auto&) {}
};
orv::Status handle(const ExportServers& command, DispatchContext& context);

struct ImportServers {
  static constexpr std::string_view kName = "import-servers";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  void fields(auto&) {}
};
orv::Status handle(const ImportServers& command, DispatchContext& context);

}  // namespace orv::cli::cmd
