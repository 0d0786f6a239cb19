// Command values of credentials, list, list-skills, context, mem, bootstrap,
// daemon and worker.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/handler.h"
#include "cli/parser/one_of.h"
#include "cli/commands/credentials.h"
#include "cli/commands/mem.h"
#include "cli/commands/traits.h"

namespace orv::cli::cmd {

// Plain values that carry parsed command-line arguments to the `handle` overload taking that type;
// no work is done here. A visitor passed to `fields` receives the members by reference under
// string keys, so the same listing can serve reading and filling them. The traits tell the run
// sequence at which phase to serve the command and which start-up steps apply. The two groups hold
// their chosen sub-command in a `OneOf` and declare one set of traits for the whole group.
struct List {
  static constexpr std::string_view kName = "list";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  // Empty but still needed: generic code that calls `fields` on a command value would not compile
  // without it.
  void fields(auto&) {}
};
orv::Status handle(const List& command, DispatchContext& context);

struct ListSkills {
  static constexpr std::string_view kName = "list-skills";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool detailed = false;
  // `nullopt` means no filter was given, which an empty string could not tell apart from an empty
  // filter.
  std::optional<std::string> filter;
  void fields(auto& f) {
    f("detailed", detailed);
    f("filter", filter);
  }
};
// The registry's active skills (cli/handlers/list_skills.cpp).
orv::Status handle(const ListSkills& command, DispatchContext& context);

struct Context {
  static constexpr std::string_view kName = "context";
  // The base card, the memories alone, or a prompt read from standard input
  // need no core database.
  CommandTraits traits() const {
    // Depends on parsed flags, so it cannot be a `kTraits` constant; `traits_of` picks `traits()`
    // first. With `base_only` set the phase is MemoryOnly and the command leaves the sequence
    // before orv-core.db opens; with only `json` set it is CoreDatabase.
    return {.phase = base_only || memories_only || stdin ? Phase::MemoryOnly : Phase::CoreDatabase,
            .logs = false};
  }
  bool base_only = false;
  bool memories_only = false;
  // Does not affect the phase: a prompt passed here still gets CoreDatabase, while `stdin` selects
  // MemoryOnly.
  std::optional<std::string> prompt;
  bool stdin = false;
  bool json = false;
  void fields(auto& f) {
    f("base_only", base_only);
    f("memories_only", memories_only);
    f("prompt", prompt);
    f("stdin", stdin);
    f("json", json);
  }
};
// The assistants' hook context: workspace block, presence and memories
// (cli/handlers/context.cpp).
orv::Status handle(const Context& command, DispatchContext& context);

struct Bootstrap {
  static constexpr std::string_view kName = "bootstrap";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::optional<std::string> workspace;
  void fields(auto& f) { f("workspace", workspace); }
};
// Seeds a workspace folder (cli/handlers/bootstrap.cpp).
orv::Status handle(const Bootstrap& command, DispatchContext& context);

namespace daemon_cmd {
// These sub-commands declare no traits, so `traits_of` on one of them fails to build; the traits
// come from `Daemon`.
struct Start {
  static constexpr std::string_view kName = "start";
  std::optional<std::string> workspace;
  bool background = false;
  void fields(auto& f) {
    f("workspace", workspace);
    f("background", background);
  }
};
struct Stop {
  static constexpr std::string_view kName = "stop";
  void fields(auto&) {}
};
struct Ensure {
  static constexpr std::string_view kName = "ensure";
  void fields(auto&) {}
};
struct Install {
  static constexpr std::string_view kName = "install";
  void fields(auto&) {}
};
struct Uninstall {
  static constexpr std::string_view kName = "uninstall";
  void fields(auto&) {}
};
}  // namespace daemon_cmd
using DaemonCommand = OneOf<daemon_cmd::Start, daemon_cmd::Stop, daemon_cmd::Ensure,
                                   daemon_cmd::Install, daemon_cmd::Uninstall>;

struct Daemon {
  static constexpr std::string_view kName = "daemon";
  // Applies to the whole group, so `daemon stop` also reaches the core database step. With
  // `SafetyNets::None` both `arms_safety_nets()` and `arms_watchdog()` are false, so no watchdog
  // is armed over a daemon running in the foreground.
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase,
                                         .logs = false,
                                         .nets = SafetyNets::None,
                                         .process_guard = false,
                                         .long_lived_role = true};
  DaemonCommand command;
  // The visitor needs a `group` member besides its call operator; the sub-command's own `fields`
  // is not called here.
  void fields(auto& f) { f.group(command); }
};
// Runs the daemon in the foreground, or one of its lifecycle commands
// (cli/handlers/daemon.cpp).
orv::Status handle(const Daemon& command, DispatchContext& context);

namespace worker_cmd {
// Shares its name with `daemon_cmd::Start` but is a separate type, without a workspace; the
// namespaces keep the two apart.
struct Start {
  static constexpr std::string_view kName = "start";
  bool background = false;
  void fields(auto& f) { f("background", background); }
};
struct Ensure {
  static constexpr std::string_view kName = "ensure";
  void fields(auto&) {}
};
struct Stop {
  static constexpr std::string_view kName = "stop";
  void fields(auto&) {}
};
struct Send {
  static constexpr std::string_view kName = "send";
  std::string json;  // the request exactly as typed; the handler parses it
  void fields(auto& f) { f("json", json); }
};
}  // namespace worker_cmd
using WorkerCommand =
    OneOf<worker_cmd::Start, worker_cmd::Ensure, worker_cmd::Stop, worker_cmd::Send>;

struct Worker {
  static constexpr std::string_view kName = "worker";
  // Unlike `Daemon`, served at ProjectOnly, so no sub-command, `send` included, gets a database
  // opened by the run sequence.
  static constexpr CommandTraits kTraits{.phase = Phase::ProjectOnly,
                                         .logs = false,
                                         .nets = SafetyNets::None,
                                         .process_guard = false,
                                         .long_lived_role = true};
  WorkerCommand command;
  void fields(auto& f) { f.group(command); }
};
// The worker in the foreground, its lifecycle commands and `worker send`
// (cli/handlers/worker.cpp).
orv::Status handle(const Worker& command, DispatchContext& context);

}  // namespace orv::cli::cmd
