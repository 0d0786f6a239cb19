// Command values of the health, registry, roots, approvals and progress
// commands: start-monitoring … clear-progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/handler.h"
#include "cli/commands/traits.h"

namespace orv::cli::cmd {

// Carries the arguments of the health, registry, roots, approvals and progress commands from a
// field visitor to their handlers. fields() exposes the members by name, and the value's type then
// selects the handle() overload. Every command here runs in Phase::CoreDatabase. Traits are
// normally constants of the type, but HealthDashboard computes them from its refresh value, so its
// fields must be filled before traits() is asked.
struct StartMonitoring {
  static constexpr std::string_view kName = "start-monitoring";
  // Fixed for the type, so the watchdog is left out whatever the interval is, even for 0.
  // HealthDashboard makes the same choice only when it refreshes.
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase,
                                         .nets = SafetyNets::WithoutWatchdog};
  std::uint64_t interval = 0;
  bool auto_recovery = false;
  void fields(auto& f) {
    f("interval", interval);
    f("auto_recovery", auto_recovery);
  }
};

// Sets no nets, so it gets the default of CommandTraits rather than the reduced set that
// StartMonitoring names.
struct StopMonitoring {
  static constexpr std::string_view kName = "stop-monitoring";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  void fields(auto&) {}
};
// Stops this process's health monitor (cli/handlers/servers_diagnostics.cpp).
orv::Status handle(const StopMonitoring& command, DispatchContext& context);

struct HealthCheckDetailed {
  static constexpr std::string_view kName = "health-check-detailed";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool detailed = false;
  // When absent, no single server was named; an engaged empty string would be a different state,
  // so test for presence rather than for emptiness.
  std::optional<std::string> server;
  void fields(auto& f) {
    f("detailed", detailed);
    f("server", server);
  }
};

struct HealthDashboard {
  static constexpr std::string_view kName = "health-dashboard";
  // Without a refresh interval the dashboard prints once and ends like any
  // other report; with one it redraws until stopped.
  CommandTraits traits() const {
    // The result depends on this value: refresh 0 gives SafetyNets::All, while refresh 5 gives
    // WithoutWatchdog, since a watchdog would not suit a command that keeps running. Called on a
    // value whose fields are not yet filled, it sees 0 and answers All.
    return {.phase = Phase::CoreDatabase,
            .nets = refresh == 0 ? SafetyNets::All : SafetyNets::WithoutWatchdog};
  }
  // Zero doubles as "no refresh", so an explicit 0 and an interval that was never set behave
  // alike.
  std::uint64_t refresh = 0;
  void fields(auto& f) { f("refresh", refresh); }
};
// The live health report, once or refreshed (cli/handlers/servers_diagnostics.cpp).
orv::Status handle(const HealthDashboard& command, DispatchContext& context);

struct HealthStats {
  static constexpr std::string_view kName = "health-stats";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  void fields(auto&) {}
};

struct Registry {
  static constexpr std::string_view kName = "registry";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool detailed = false;
  // A plain string, so no filter and an empty filter look the same to the handler.
  std::string filter;
  void fields(auto& f) {
    f("detailed", detailed);
    f("filter", filter);
  }
};
// Overview of the registered servers (cli/handlers/servers_search.cpp).
orv::Status handle(const Registry& command, DispatchContext& context);

struct Roots {
  static constexpr std::string_view kName = "roots";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  void fields(auto& f) { f("name", name); }
};
// Lists the server's allowed directories (cli/handlers/servers_admin.cpp).
orv::Status handle(const Roots& command, DispatchContext& context);

// One value can carry all three changes at once. The struct does not rank them, so their order is
// the handler's business and matters when a directory appears in both lists or when clear is set
// too. An empty vector means nothing to add or remove, whether or not the option was given.
struct UpdateRoots {
  static constexpr std::string_view kName = "update-roots";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  std::vector<std::string> add;
  std::vector<std::string> remove;
  bool clear = false;
  void fields(auto& f) {
    f("name", name);
    f("add", add);
    f("remove", remove);
    f("clear", clear);
  }
};
// Clears, adds and removes allowed directories (cli/handlers/servers_admin.cpp).
orv::Status handle(const UpdateRoots& command, DispatchContext& context);

// Has the same shape as Roots, yet must stay a separate type: overload resolution on the type is
// what separates listing the directories from deleting them.
struct ClearRoots {
  static constexpr std::string_view kName = "clear-roots";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  void fields(auto& f) { f("name", name); }
};
// Deletes every allowed directory of the server (cli/handlers/servers_admin.cpp).
orv::Status handle(const ClearRoots& command, DispatchContext& context);

struct Approvals {
  static constexpr std::string_view kName = "approvals";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  bool pending = false;
  // A default-built value holds 0, which cannot be told from an explicit 0.
  std::size_t limit = 0;
  void fields(auto& f) {
    f("name", name);
    f("pending", pending);
    f("limit", limit);
  }
};
// Lists the server's approval history (cli/handlers/servers_admin.cpp).
orv::Status handle(const Approvals& command, DispatchContext& context);

struct ApprovalPolicy {
  static constexpr std::string_view kName = "approval-policy";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  std::string policy;
  // Optional, so a policy can arrive without any operation types named. AutoApprove takes its
  // operations as a plain string and has no such state.
  std::optional<std::string> operations;
  void fields(auto& f) {
    f("name", name);
    f("policy", policy);
    f("operations", operations);
  }
};
// Sets a policy for operation types (cli/handlers/servers_admin.cpp).
orv::Status handle(const ApprovalPolicy& command, DispatchContext& context);

struct AutoApprove {
  static constexpr std::string_view kName = "auto-approve";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  std::string operations;
  // Starts as false, and false is also a real request, so the handler cannot tell "not given" from
  // "off".
  bool enable = false;
  void fields(auto& f) {
    f("name", name);
    f("operations", operations);
    f("enable", enable);
  }
};
// Switches auto-approval of operation types (cli/handlers/servers_admin.cpp).
orv::Status handle(const AutoApprove& command, DispatchContext& context);

// The `all` flag and the operation are independent members, and both may be set in one value;
// which one wins is not settled here.
struct Progress {
  static constexpr std::string_view kName = "progress";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  bool all = false;
  std::optional<std::string> operation;
  void fields(auto& f) {
    f("name", name);
    f("all", all);
    f("operation", operation);
  }
};
// Lists the server's operations (cli/handlers/servers_admin.cpp).
orv::Status handle(const Progress& command, DispatchContext& context);

struct Cancel {
  static constexpr std::string_view kName = "cancel";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  // Required in the type, where Progress has an optional: cancelling aims at one operation of the
  // named server.
  std::string operation;
  void fields(auto& f) {
    f("name", name);
    f("operation", operation);
  }
};
// Marks one of the server's operations cancelled (cli/handlers/servers_admin.cpp).
orv::Status handle(const Cancel& command, DispatchContext& context);

// Takes only the server name, so there is no way to pick a single operation here; Cancel is the
// command that names one.
struct ClearProgress {
  static constexpr std::string_view kName = "clear-progress";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  void fields(auto& f) { f("name", name); }
};
// Deletes the server's finished operations (cli/handlers/servers_admin.cpp).
orv::Status handle(const ClearProgress& command, DispatchContext& context);

// These three overloads stand after all the structs; their position does not matter to the
// dispatch, which goes by parameter type, as long as each struct is declared first.
orv::Status handle(const StartMonitoring& command, DispatchContext& context);
orv::Status handle(const HealthCheckDetailed& command, DispatchContext& context);
orv::Status handle(const HealthStats& command, DispatchContext& context);

}  // namespace orv::cli::cmd
