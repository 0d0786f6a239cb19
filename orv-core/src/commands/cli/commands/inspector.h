// Command values of inspect, inspector-cleanup, inspector-start,
// inspector-restart, migrate-rules, auto-generate-rules, validate, test,
// debug and analyze.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/handler.h"
#include "cli/commands/traits.h"

namespace orv::cli::cmd {

struct Inspect {
  static constexpr std::string_view kName = "inspect";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  std::string mode;  // "ui" unless given; other words reach the handler unchecked
  void fields(auto& f) {
    f("name", name);
    f("mode", mode);
  }
};
// Opens the visual inspector or runs the command-line probe (cli/handlers/servers_inspector.cpp).
orv::Status handle(const Inspect& command, DispatchContext& context);

struct InspectorCleanup {
  static constexpr std::string_view kName = "inspector-cleanup";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  void fields(auto&) {}
};
// Ends the inspector this project started (cli/handlers/servers_inspector.cpp).
orv::Status handle(const InspectorCleanup& command, DispatchContext& context);

struct InspectorStart {
  static constexpr std::string_view kName = "inspector-start";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  std::optional<std::uint16_t> port;  // absent: the handler picks a free port
  void fields(auto& f) {
    f("name", name);
    f("port", port);
  }
};
// Starts the visual inspector on a free port (cli/handlers/servers_inspector.cpp).
orv::Status handle(const InspectorStart& command, DispatchContext& context);

struct InspectorRestart {
  static constexpr std::string_view kName = "inspector-restart";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  void fields(auto& f) { f("name", name); }
};
orv::Status handle(const InspectorRestart& command, DispatchContext& context);

struct MigrateRules {
  static constexpr std::string_view kName = "migrate-rules";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool verify = false;
  bool performance_test = false;
  void fields(auto& f) {
    f("verify", verify);
    f("performance_test", performance_test);
  }
};

// Handler of `migrate-rules` (cli/handlers/routing_rules.cpp): the rule
// count, the non-empty check (exit 1 when it fails) and the load timing.
orv::Status handle(const MigrateRules& command, DispatchContext& context);

struct AutoGenerateRules {
  static constexpr std::string_view kName = "auto-generate-rules";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::optional<std::string> server_name;  // absent: every server
  bool verbose = false;
  bool test = false;
  void fields(auto& f) {
    f("server_name", server_name);
    f("verbose", verbose);
    f("test", test);
  }
};

// Handler of `auto-generate-rules` (cli/handlers/routing_rules.cpp): rules
// derived from the stored tool schemas, optionally tried on the engine.
orv::Status handle(const AutoGenerateRules& command, DispatchContext& context);

struct Validate {
  static constexpr std::string_view kName = "validate";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string command;
  std::vector<std::string> args;
  bool detailed = false;
  void fields(auto& f) {
    f("command", command);
    f("args", args);
    f("detailed", detailed);
  }
};
// The inspector probe of a command line not yet registered (cli/handlers/servers_diagnostics.cpp).
orv::Status handle(const Validate& command, DispatchContext& context);

struct Test {
  static constexpr std::string_view kName = "test";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  std::string test_type;  // "basic" unless given
  void fields(auto& f) {
    f("name", name);
    f("test_type", test_type);
  }
};
// One inspector probe with its verdict (cli/handlers/servers_diagnostics.cpp).
orv::Status handle(const Test& command, DispatchContext& context);

struct Debug {
  static constexpr std::string_view kName = "debug";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  std::optional<std::string> method;
  void fields(auto& f) {
    f("name", name);
    f("method", method);
  }
};
orv::Status handle(const Debug& command, DispatchContext& context);

struct Analyze {
  static constexpr std::string_view kName = "analyze";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string name;
  std::optional<std::string> output;
  void fields(auto& f) {
    f("name", name);
    f("output", output);
  }
};
orv::Status handle(const Analyze& command, DispatchContext& context);

}  // namespace orv::cli::cmd
