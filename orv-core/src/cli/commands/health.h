// Command values of the health, registry, roots, approvals and progress
// commands: start-monitoring … clear-progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::cli::cmd {

// As in the other command values here, `fields` hands a visitor each key with a reference to its
// member, so one listing can serve both reading and filling. The keys are separate strings and
// must be kept in step by hand when a member is added.
struct StartMonitoring {
  static constexpr std::string_view kName = "start-monitoring";
  std::uint64_t interval = 0;
  bool auto_recovery = false;
  void fields(auto& f) {
    f("interval", interval);
    f("auto_recovery", auto_recovery);
  }
};

struct StopMonitoring {
  static constexpr std::string_view kName = "stop-monitoring";
  // There is nothing to visit, but the method is still there so that generic code can call it on
  // every command type.
  void fields(auto&) {}
};

struct HealthCheckDetailed {
  static constexpr std::string_view kName = "health-check-detailed";
  bool detailed = false;
  // Empty means that no server was named, which stays distinct from an empty name.
  std::optional<std::string> server;
  void fields(auto& f) {
    f("detailed", detailed);
    f("server", server);
  }
};

struct HealthDashboard {
  static constexpr std::string_view kName = "health-dashboard";
  std::uint64_t refresh = 0;
  void fields(auto& f) { f("refresh", refresh); }
};

struct HealthStats {
  static constexpr std::string_view kName = "health-stats";
  void fields(auto&) {}
};

struct Registry {
  static constexpr std::string_view kName = "registry";
  bool detailed = false;
  // A plain string, so a missing filter and an empty one look the same here.
  std::string filter;
  void fields(auto& f) {
    f("detailed", detailed);
    f("filter", filter);
  }
};

struct Roots {
  static constexpr std::string_view kName = "roots";
  std::string name;
  void fields(auto& f) { f("name", name); }
};

// The struct only carries the request: `add`, `remove` and `clear` may all be set together, and
// nothing here ranks them.
struct UpdateRoots {
  static constexpr std::string_view kName = "update-roots";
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

struct ClearRoots {
  static constexpr std::string_view kName = "clear-roots";
  std::string name;
  void fields(auto& f) { f("name", name); }
};

struct Approvals {
  static constexpr std::string_view kName = "approvals";
  std::string name;
  bool pending = false;
  std::size_t limit = 0;
  void fields(auto& f) {
    f("name", name);
    f("pending", pending);
    f("limit", limit);
  }
};

struct ApprovalPolicy {
  static constexpr std::string_view kName = "approval-policy";
  std::string name;
  std::string policy;
  // Optional, unlike the `operations` of AutoApprove, so a policy can come without any operations
  // named.
  std::optional<std::string> operations;
  void fields(auto& f) {
    f("name", name);
    f("policy", policy);
    f("operations", operations);
  }
};

struct AutoApprove {
  static constexpr std::string_view kName = "auto-approve";
  std::string name;
  std::string operations;
  bool enable = false;
  void fields(auto& f) {
    f("name", name);
    f("operations", operations);
    f("enable", enable);
  }
};

// Both `all` and `operation` can be set at once; the struct does not rule that out.
struct Progress {
  static constexpr std::string_view kName = "progress";
  std::string name;
  bool all = false;
  std::optional<std::string> operation;
  void fields(auto& f) {
    f("name", name);
    f("all", all);
    f("operation", operation);
  }
};

struct Cancel {
  static constexpr std::string_view kName = "cancel";
  std::string name;
  // A plain string, where Progress has an optional one: leaving the operation out cannot be told
  // from an empty text.
  std::string operation;
  void fields(auto& f) {
    f("name", name);
    f("operation", operation);
  }
};

struct ClearProgress {
  static constexpr std::string_view kName = "clear-progress";
  std::string name;
  void fields(auto& f) { f("name", name); }
};

}  // namespace orv::cli::cmd
