// What the run sequence needs to know about a command before it serves it:
// the step that serves it, and which of the start-up steps apply to it.
//
// Every command value declares its traits beside its fields, either as
// `static constexpr CommandTraits kTraits{...}` or, when they follow the
// parsed value (a group whose sub-commands differ, a flag that changes what
// the command opens), as `CommandTraits traits() const`. Plain constants,
// no state: safe from any thread.
#pragma once

#include <cstdint>

#include "cli/parser/one_of.h"

namespace orv::cli {

// Where the run sequence (`cli/run.cpp`) serves a command, in the order the
// steps are reached. A command leaves the sequence at its phase's step; the
// steps after it never run for that command.
enum class Phase : std::uint8_t {
  NoProject,     // before the project root is looked for
  BeforeOpen,    // reports and registries: the root is known, but its .env,
                 // the system log and every database stay untouched
  ProjectOnly,   // the project and its environment, no database, no safety nets
  MemoryOnly,    // after the safety nets, before the core database opens:
                 // memory.db at most
  CoreDatabase,  // with orv-core.db opened and brought to the schema head
};

// Which safety nets (`cli/entry.cpp`) are armed.
enum class SafetyNets : std::uint8_t {
  All,              // interrupt tasks, the at-exit hook and the watchdog
  WithoutWatchdog,  // views and monitors that may show no progress until stopped
  None,             // long-lived roles and the memory commands meant to run long
};

struct CommandTraits {
  Phase phase = Phase::CoreDatabase;
  bool nearest_env = true;  // loads the .env of the nearest project above the
                            // working folder before it is served
  bool logs = true;  // appends its invocation line to .orv/system.log
  SafetyNets nets = SafetyNets::All;
  bool process_guard = true;     // the running-process guard may refuse it
  bool long_lived_role = false;  // outlives the shell that started it, so it
                                 // never inherits the shell's conversation
                                 // scope or phone-gate credentials

  constexpr bool arms_safety_nets() const { return nets != SafetyNets::None; }
  constexpr bool arms_watchdog() const { return nets == SafetyNets::All; }
  constexpr bool operator==(const CommandTraits&) const = default;
};

// The traits a command value declares. A value without any fails to build:
// each command decides them where it is declared.
template <class T>
constexpr CommandTraits traits_of(const T& value) {
  if constexpr (requires { value.traits(); }) {
    return value.traits();
  } else {
    static_assert(
        requires { T::kTraits; }, "a command value declares kTraits or traits()");
    return T::kTraits;
  }
}

// The traits of a group's chosen sub-command; `unchosen` for a group value
// that did not come from a parse.
template <class... Ts>
CommandTraits chosen_traits(const OneOf<Ts...>& group, CommandTraits unchosen) {
  if (group.empty()) return unchosen;
  return group.visit([](const auto& sub) { return traits_of(sub); });
}

}  // namespace orv::cli
