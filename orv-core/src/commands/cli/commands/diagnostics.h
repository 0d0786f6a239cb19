// Command values of capture … context-truth, with the service group.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/handler.h"
#include "cli/commands/traits.h"
#include "cli/parser/one_of.h"

namespace orv::cli::cmd {

// Holds the values of commands that all run in Phase::BeforeOpen, with `service` as the one group
// among them. The traits are static constants, so they can be read from the type without a value,
// while fields() exposes the members of a particular value to a visitor. Service wraps one
// service_cmd alternative and gives it the shared traits. Where a handle() overload is declared,
// the value's type selects it.
struct Capture {
  static constexpr std::string_view kName = "capture";
  static constexpr CommandTraits kTraits{.phase = Phase::BeforeOpen};
  bool json = false;
  std::uint32_t days = 0;
  void fields(auto& f) {
    f("json", json);
    f("days", days);
  }
};

// Only the process guard is switched off; nets is left at the default of CommandTraits, unlike in
// RuntimeStatus.
struct Summaries {
  static constexpr std::string_view kName = "summaries";
  // Served before the guard's step; exempt all the same, so that a running
  // one is not counted as part of a pile either.
  static constexpr CommandTraits kTraits{.phase = Phase::BeforeOpen, .process_guard = false};
  bool json = false;
  void fields(auto& f) { f("json", json); }
};

struct Connections {
  static constexpr std::string_view kName = "connections";
  static constexpr CommandTraits kTraits{.phase = Phase::BeforeOpen};
  bool json = false;
  void fields(auto& f) { f("json", json); }
};

// The connector health report (cli/handlers/connections.cpp).
orv::Status handle(const Connections& command, DispatchContext& context);

struct Flows {
  static constexpr std::string_view kName = "flows";
  static constexpr CommandTraits kTraits{.phase = Phase::BeforeOpen};
  bool json = false;
  // The type holds 0 to 255, and flow 0 is distinct from no flow given. Streams usually treat
  // std::uint8_t as a character, so code that prints it should convert it to a wider integer
  // first.
  std::optional<std::uint8_t> flow;
  void fields(auto& f) {
    f("json", json);
    f("flow", flow);
  }
};

struct Checkup {
  static constexpr std::string_view kName = "checkup";
  static constexpr CommandTraits kTraits{.phase = Phase::BeforeOpen};
  bool json = false;
  bool quick = false;
  // When absent, no output path was given; json and quick are independent of it, so the three can
  // be combined freely.
  std::optional<std::filesystem::path> out;
  void fields(auto& f) {
    f("json", json);
    f("quick", quick);
    f("out", out);
  }
};

struct RuntimeStatus {
  static constexpr std::string_view kName = "runtime-status";
  // Opts out of both the safety nets and the process guard. Designated initializers must follow
  // the declaration order of CommandTraits, so phase, nets and process_guard have to stay in this
  // sequence.
  static constexpr CommandTraits kTraits{
      .phase = Phase::BeforeOpen, .nets = SafetyNets::None, .process_guard = false};
  bool json = false;
  void fields(auto& f) { f("json", json); }
};

namespace service_cmd {
struct Start {
  static constexpr std::string_view kName = "start";
  bool no_browser = false;
  // One stacks.toml composition; absent means the whole stack.
  std::optional<std::string> stack;
  void fields(auto& f) {
    f("no_browser", no_browser);
    f("stack", stack);
  }
};
struct Stop {
  static constexpr std::string_view kName = "stop";
  std::optional<std::string> stack;
  void fields(auto& f) { f("stack", stack); }
};
// The nested namespace keeps this name, and others such as Install, apart from types of the same
// name in the enclosing namespace. Inside service_cmd a bare `Status` means this struct, not the
// result type orv::Status.
struct Status {
  static constexpr std::string_view kName = "status";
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
struct StartAux {
  static constexpr std::string_view kName = "start-aux";
  void fields(auto&) {}
};
struct StopAux {
  static constexpr std::string_view kName = "stop-aux";
  void fields(auto&) {}
};
}  // namespace service_cmd
using ServiceCommand = OneOf<service_cmd::Start, service_cmd::Stop, service_cmd::Status, service_cmd::Install,
                                    service_cmd::Uninstall, service_cmd::StartAux, service_cmd::StopAux>;

// The alternatives carry no traits of their own, so start, stop and status get the same treatment.
// One that needed different traits would have to be told apart here, by looking at the chosen
// value.
struct Service {
  static constexpr std::string_view kName = "service";
  static constexpr CommandTraits kTraits{.phase = Phase::BeforeOpen};
  ServiceCommand command;
  void fields(auto& f) { f.group(command); }
};

// The local stack's lifecycle (cli/handlers/service.cpp).
orv::Status handle(const Service& command, DispatchContext& context);

// Each of the four optional strings is passed on separately, so a handler can tell which were
// given. Nothing is derived or reconciled in this type, for example between project_root and
// project_name.
struct ContextTruth {
  static constexpr std::string_view kName = "context-truth";
  static constexpr CommandTraits kTraits{.phase = Phase::BeforeOpen};
  bool json = false;
  std::optional<std::string> cwd;
  std::optional<std::string> project;
  std::optional<std::string> project_root;
  std::optional<std::string> project_name;
  void fields(auto& f) {
    f("json", json);
    f("cwd", cwd);
    f("project", project);
    f("project_root", project_root);
    f("project_name", project_name);
  }
};

}  // namespace orv::cli::cmd
