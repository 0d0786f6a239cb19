// Command values of version, update, sock, tools, prompts, resources,
// capabilities, call, call-group and recipe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/handler.h"
#include "cli/commands/recipe.h"
#include "cli/commands/traits.h"

namespace orv::cli::cmd {

struct Version {
  static constexpr std::string_view kName = "version";
  // Looks at nothing: no file is read before it answers.
  static constexpr CommandTraits kTraits{.phase = Phase::NoProject, .nearest_env = false};
  void fields(auto&) {}
};
// Prints "orv-core v<version>" (cli/handlers/catalogue.cpp).
orv::Status handle(const Version& command, DispatchContext& context);

struct Update {
  static constexpr std::string_view kName = "update";
  static constexpr CommandTraits kTraits{
      .phase = Phase::CoreDatabase, .nets = SafetyNets::None, .process_guard = false};
  bool check = false;
  bool rollback = false;
  bool rollback_db = false;
  bool rollback_binaries = false;
  std::optional<std::string> rollback_from;
  bool list_backups = false;
  std::optional<std::string> pin_backup;
  bool clean_backups = false;
  bool components = false;
  bool all = false;
  std::optional<std::string> select;
  bool yes = false;
  bool dry_run = false;
  bool json = false;
  std::optional<std::string> unattended_from;
  void fields(auto& f) {
    f("check", check);
    f("rollback", rollback);
    f("rollback_db", rollback_db);
    f("rollback_binaries", rollback_binaries);
    f("rollback_from", rollback_from);
    f("list_backups", list_backups);
    f("pin_backup", pin_backup);
    f("clean_backups", clean_backups);
    f("components", components);
    f("all", all);
    f("select", select);
    f("yes", yes);
    f("dry_run", dry_run);
    f("json", json);
    f("unattended_from", unattended_from);
  }
};

struct Sock {
  static constexpr std::string_view kName = "sock";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly, .logs = false};
  std::string cmd;
  bool stdin = false;  // <cstdio> defines `stdin` as itself, so the name is safe here
  void fields(auto& f) {
    f("cmd", cmd);
    f("stdin", stdin);
  }
};
// Hands `cmd` to the daemon, with the fallbacks of an absent daemon
// (cli/handlers/sock.cpp).
orv::Status handle(const Sock& command, DispatchContext& context);

struct Tools {
  static constexpr std::string_view kName = "tools";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  bool live = false;
  void fields(auto& f) {
    f("name", name);
    f("live", live);
  }
};
orv::Status handle(const Tools& command, DispatchContext& context);

struct Prompts {
  static constexpr std::string_view kName = "prompts";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  void fields(auto& f) { f("name", name); }
};
// cli/handlers/servers_live.cpp
orv::Status handle(const Prompts& command, DispatchContext& context);

struct Resources {
  static constexpr std::string_view kName = "resources";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  void fields(auto& f) { f("name", name); }
};
// cli/handlers/servers_live.cpp
orv::Status handle(const Resources& command, DispatchContext& context);

struct Capabilities {
  static constexpr std::string_view kName = "capabilities";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  void fields(auto& f) { f("name", name); }
};
// cli/handlers/servers_live.cpp
orv::Status handle(const Capabilities& command, DispatchContext& context);

struct Call {
  static constexpr std::string_view kName = "call";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string server;
  std::string tool;
  std::optional<std::string> args;  // JSON text, parsed by the handler
  std::optional<std::string> query;
  void fields(auto& f) {
    f("server", server);
    f("tool", tool);
    f("args", args);
    f("query", query);
  }
};
orv::Status handle(const Call& command, DispatchContext& context);

struct CallGroup {
  static constexpr std::string_view kName = "call-group";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string spec;                  // JSON text, or "-" for standard input
  std::optional<std::size_t> width;  // absent: the handler's rolling window
  bool text = false;
  void fields(auto& f) {
    f("spec", spec);
    f("width", width);
    f("text", text);
  }
};
orv::Status handle(const CallGroup& command, DispatchContext& context);

}  // namespace orv::cli::cmd
