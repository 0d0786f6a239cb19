// Command values of self-improve-run … home: the report commands and the
// brand, cloud and home groups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/brand.h"
#include "cli/commands/handler.h"
#include "cli/commands/cloud.h"
#include "cli/commands/home.h"
#include "cli/commands/traits.h"

namespace orv::cli::cmd {

struct SelfImproveRun {
  static constexpr std::string_view kName = "self-improve-run";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  void fields(auto&) {}
};

struct SelfImproveDashboard {
  static constexpr std::string_view kName = "self-improve-dashboard";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase,
                                         .nets = SafetyNets::WithoutWatchdog};
  void fields(auto&) {}
};

// Run scripts/self_improve_run.py and scripts/self_improve_dashboard.py with
// python3 and exit with their code (cli/handlers/self_improve.cpp).
orv::Status handle(const SelfImproveRun& command, DispatchContext& context);
orv::Status handle(const SelfImproveDashboard& command, DispatchContext& context);

struct Builds {
  static constexpr std::string_view kName = "builds";
  static constexpr CommandTraits kTraits{.phase = Phase::BeforeOpen};
  bool json = false;
  void fields(auto& f) { f("json", json); }
};
// Reports the installed builds, the daemon's view of what runs and the
// declared processes; exits 1 on disagreements (cli/handlers/builds.cpp).
orv::Status handle(const Builds& command, DispatchContext& context);

struct Stacks {
  static constexpr std::string_view kName = "stacks";
  static constexpr CommandTraits kTraits{.phase = Phase::BeforeOpen};
  bool json = false;
  void fields(auto& f) { f("json", json); }
};
// Lists the compositions of stacks.toml and their disagreements with the
// registries they compose (cli/handlers/stacks.cpp).
orv::Status handle(const Stacks& command, DispatchContext& context);

struct Vocab {
  static constexpr std::string_view kName = "vocab";
  static constexpr CommandTraits kTraits{.phase = Phase::BeforeOpen};
  std::optional<std::string> label;
  bool json = false;
  void fields(auto& f) {
    f("label", label);
    f("json", json);
  }
};
// Prints the words a person reads for the scope `label` (cli/handlers/vocab.cpp).
orv::Status handle(const Vocab& command, DispatchContext& context);

struct IntentSignal {
  static constexpr std::string_view kName = "intent-signal";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::optional<std::string> prompt;
  std::optional<std::string> file;
  bool json = false;
  void fields(auto& f) {
    f("prompt", prompt);
    f("file", file);
    f("json", json);
  }
};
// Scores the prompt, or a file of them, as the daemon's keyword router
// would (cli/handlers/intent_probe.cpp).
orv::Status handle(const IntentSignal& command, DispatchContext& context);

struct Turn {
  static constexpr std::string_view kName = "turn";
  static constexpr CommandTraits kTraits{.phase = Phase::BeforeOpen};
  std::optional<std::string> id;
  bool last = false;
  bool derive = false;
  bool json = false;
  void fields(auto& f) {
    f("id", id);
    f("last", last);
    f("derive", derive);
    f("json", json);
  }
};

struct Replay {
  static constexpr std::string_view kName = "replay";
  static constexpr CommandTraits kTraits{.phase = Phase::BeforeOpen};
  bool run = false;
  std::size_t limit = 0;
  bool json = false;
  void fields(auto& f) {
    f("run", run);
    f("limit", limit);
    f("json", json);
  }
};

struct ReplayArms {
  static constexpr std::string_view kName = "replay-arms";
  static constexpr CommandTraits kTraits{.phase = Phase::BeforeOpen};
  std::string against;
  bool run = false;
  std::size_t limit = 0;
  bool json = false;
  void fields(auto& f) {
    f("against", against);
    f("run", run);
    f("limit", limit);
    f("json", json);
  }
};
// The replay receipt, or with --run one sampling pass; the arms listing, or
// with --run one comparison. Each opens its own orv-core.db
// (cli/handlers/replay.cpp).
orv::Status handle(const Replay& command, DispatchContext& context);
orv::Status handle(const ReplayArms& command, DispatchContext& context);

struct Findings {
  static constexpr std::string_view kName = "findings";
  static constexpr CommandTraits kTraits{.phase = Phase::BeforeOpen};
  std::string audience;
  bool json = false;
  void fields(auto& f) {
    f("audience", audience);
    f("json", json);
  }
};
// What the proactive loops have found (cli/handlers/findings.cpp).
orv::Status handle(const Findings& command, DispatchContext& context);

struct Loops {
  static constexpr std::string_view kName = "loops";
  static constexpr CommandTraits kTraits{.phase = Phase::BeforeOpen};
  std::string action;
  std::optional<std::int64_t> id;
  bool json = false;
  void fields(auto& f) {
    f("action", action);
    f("id", id);
    f("json", json);
  }
};
// The commitments lane's open loops: list, run, done/close, drop, snooze,
// probe. Opens its own orv-core.db (cli/handlers/loops.cpp).
orv::Status handle(const Loops& command, DispatchContext& context);

struct Brief {
  static constexpr std::string_view kName = "brief";
  static constexpr CommandTraits kTraits{.phase = Phase::BeforeOpen};
  bool json = false;
  bool fresh = false;
  void fields(auto& f) {
    f("json", json);
    f("fresh", fresh);
  }
};

}  // namespace orv::cli::cmd
