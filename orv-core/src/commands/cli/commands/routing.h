// Command values of routing-feedback, routing-reset, workflow, skill,
// continuity, hosts, agents, rules, schedule and hook.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parser/one_of.h"
#include "cli/commands/skill.h"
#include "cli/commands/agents.h"
#include "cli/commands/handler.h"
#include "cli/commands/hook.h"
#include "cli/commands/traits.h"

namespace orv::cli::cmd {

// The top-level commands here pair their arguments with a CommandTraits value, and their
// sub-commands declare no traits of their own. A command with direct arguments passes each member
// to the visitor by name, while a group calls `f.group` on a OneOf of its sub-commands. The
// `handle` overloads are told apart by the command type, and for a group they take the whole group
// value, so the choice among its sub-commands is still open when the handler gets it.
struct RoutingFeedback {
  static constexpr std::string_view kName = "routing-feedback";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string query;
  std::string server;
  std::string tool;
  void fields(auto& f) {
    f("query", query);
    f("server", server);
    f("tool", tool);
  }
};
// Stores a learned route for the query (cli/handlers/routing_feedback.cpp).
orv::Status handle(const RoutingFeedback& command, DispatchContext& context);

struct RoutingReset {
  static constexpr std::string_view kName = "routing-reset";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string query;  // "all" is the handler's business, not the parser's
  void fields(auto& f) { f("query", query); }
};
// cli/handlers/servers_intents.cpp
orv::Status handle(const RoutingReset& command, DispatchContext& context);

namespace workflow_cmd {
struct Show {
  static constexpr std::string_view kName = "show";
  // Empty but still needed: it lets generic code visit this alternative in the same way as Run,
  // without a special case for commands that take no arguments.
  void fields(auto&) {}
};
struct Run {
  static constexpr std::string_view kName = "run";
  std::string option;  // kept as typed, leading zeros included
  std::optional<std::string> topic;
  // Each entry stays one string, so "a=1" and "b=2" arrive as two elements in the vector, and an
  // entry such as "a=b=c" arrives whole. Which "=" separates key from value is decided at the
  // split.
  std::vector<std::string> var;  // "key=value" entries, split by the handler
  bool clean = false;
  void fields(auto& f) {
    f("option", option);
    f("topic", topic);
    f("var", var);
    f("clean", clean);
  }
};
}  // namespace workflow_cmd
using WorkflowCommand = OneOf<workflow_cmd::Show, workflow_cmd::Run>;

struct Workflow {
  static constexpr std::string_view kName = "workflow";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  WorkflowCommand command;
  // Uses `group` instead of the call operator, so a visitor for this struct needs a `group` member
  // that takes a OneOf, besides whatever the sub-commands' own fields require.
  void fields(auto& f) { f.group(command); }
};
// Shows the saved menu or runs one of its options (cli/handlers/workflow.cpp).
orv::Status handle(const Workflow& command, DispatchContext& context);

namespace continuity_cmd {
struct Init {
  static constexpr std::string_view kName = "init";
  void fields(auto&) {}
};
struct ListPrincipals {
  static constexpr std::string_view kName = "list-principals";
  void fields(auto&) {}
};
// Both members are plain strings, so swapping them would compile and silently reverse the
// direction. The names given in `fields` are what ties each value to its side.
struct Reassign {
  static constexpr std::string_view kName = "reassign";
  std::string from;
  std::string to;
  void fields(auto& f) {
    f("from", from);
    f("to", to);
  }
};
// Each member can be absent on its own, which keeps "not given" apart from "given as empty text".
// The struct also allows both to be absent, so a reader has to cope with nothing to update.
struct UpdateSelf {
  static constexpr std::string_view kName = "update-self";
  std::optional<std::string> name;
  std::optional<std::string> email;
  void fields(auto& f) {
    f("name", name);
    f("email", email);
  }
};
}  // namespace continuity_cmd
using ContinuityCommand = OneOf<continuity_cmd::Init, continuity_cmd::ListPrincipals,
                                       continuity_cmd::Reassign, continuity_cmd::UpdateSelf>;

struct Continuity {
  static constexpr std::string_view kName = "continuity";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  ContinuityCommand command;
  void fields(auto& f) { f.group(command); }
};

struct Hosts {
  static constexpr std::string_view kName = "hosts";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool json = false;
  // Absent and empty are different states, so test for a value before reading the text.
  std::optional<std::string> host;
  bool continuity = false;
  void fields(auto& f) {
    f("json", json);
    f("host", host);
    f("continuity", continuity);
  }
};

namespace rules_cmd {
struct Render {
  static constexpr std::string_view kName = "render";
  std::optional<std::string> host;
  bool check = false;
  bool stdout = false;
  void fields(auto& f) {
    f("host", host);
    f("check", check);
    f("stdout", stdout);
  }
};
}  // namespace rules_cmd
using RulesCommand = OneOf<rules_cmd::Render>;

// The group has a single alternative, yet it still goes through OneOf. A further sub-command can
// thus join the RulesCommand list without any change to this struct or its `fields`.
struct Rules {
  static constexpr std::string_view kName = "rules";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  RulesCommand command;
  void fields(auto& f) { f.group(command); }
};

namespace schedule_cmd {
struct List {
  static constexpr std::string_view kName = "list";
  void fields(auto&) {}
};
struct Add {
  static constexpr std::string_view kName = "add";
  std::string name;
  // Text that is no valid schedule still makes a well-formed Add, so a successful parse says
  // nothing about whether the scheduler will accept it.
  std::string schedule;  // validated by the scheduler, not the parser
  std::string payload;
  bool one_shot = false;
  void fields(auto& f) {
    f("name", name);
    f("schedule", schedule);
    f("payload", payload);
    f("one_shot", one_shot);
  }
};
struct Remove {
  static constexpr std::string_view kName = "remove";
  // No absent state: an id that was never filled in reads as 0, the same as a typed 0.
  std::int64_t id = 0;
  void fields(auto& f) { f("id", id); }
};
struct ApproveAutonomous {
  static constexpr std::string_view kName = "approve-autonomous";
  void fields(auto&) {}
};
struct Audit {
  static constexpr std::string_view kName = "audit";
  void fields(auto&) {}
};
}  // namespace schedule_cmd
using ScheduleCommand = OneOf<schedule_cmd::List, schedule_cmd::Add, schedule_cmd::Remove,
                                     schedule_cmd::ApproveAutonomous, schedule_cmd::Audit>;

struct Schedule {
  static constexpr std::string_view kName = "schedule";
  // The phase is stated once for the whole group; `list` and `audit` have no traits of their own
  // that would set them apart from `add` or `remove`.
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  ScheduleCommand command;
  void fields(auto& f) { f.group(command); }
};
// list, add, remove, approve-autonomous and audit (cli/handlers/schedule.cpp).
orv::Status handle(const Schedule& command, DispatchContext& context);

}  // namespace orv::cli::cmd
