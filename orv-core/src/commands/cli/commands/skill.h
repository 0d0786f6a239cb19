// Command values of the `skill` group and of its nested `skill console`
// group: one struct per sub-command, fields in the order the tree declares
// its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/handler.h"
#include "cli/commands/traits.h"
#include "cli/parser/one_of.h"
#include "skills_registry/text_sink.h"

namespace orv::db {
class Database;
}

namespace orv::cli::cmd {

namespace skill_console_cmd {

struct List {
  static constexpr std::string_view kName = "list";
  bool json = false;
  bool all = false;
  void fields(auto& f) {
    f("json", json);
    f("all", all);
  }
};

}  // namespace skill_console_cmd

using SkillConsoleCommand = OneOf<skill_console_cmd::List>;

namespace skill_cmd {

// Registry verbs: skill folders on disk, their triggers, the catalog, forks.

struct List {
  static constexpr std::string_view kName = "list";
  bool detailed = false;
  std::optional<std::string> filter;
  bool catalog = false;
  std::optional<std::string> tag;  // only meaningful with `catalog`; the handler judges
  void fields(auto& f) {
    f("detailed", detailed);
    f("filter", filter);
    f("catalog", catalog);
    f("tag", tag);
  }
};

struct Show {
  static constexpr std::string_view kName = "show";
  std::string name;
  void fields(auto& f) { f("name", name); }
};

struct Validate {
  static constexpr std::string_view kName = "validate";
  std::optional<std::string> name;
  bool all = false;
  void fields(auto& f) {
    f("name", name);
    f("all", all);
  }
};

struct Sync {
  static constexpr std::string_view kName = "sync";
  bool dry_run = false;  // false: a writing run
  void fields(auto& f) { f("dry_run", dry_run); }
};

struct Install {
  static constexpr std::string_view kName = "install";
  std::string source;
  void fields(auto& f) { f("source", source); }
};

struct Uninstall {
  static constexpr std::string_view kName = "uninstall";
  std::string name;
  void fields(auto& f) { f("name", name); }
};

struct CacheActions {
  static constexpr std::string_view kName = "cache-actions";
  bool apply = false;  // false: a preview
  void fields(auto& f) { f("apply", apply); }
};

struct Audit {
  static constexpr std::string_view kName = "audit";
  void fields(auto&) {}
};

struct Import {
  static constexpr std::string_view kName = "import";
  std::string source;  // a file, a folder or a URL, as typed
  void fields(auto& f) { f("source", source); }
};

struct Fork {
  static constexpr std::string_view kName = "fork";
  std::string name;
  void fields(auto& f) { f("name", name); }
};

struct Update {
  static constexpr std::string_view kName = "update";
  std::string name;
  void fields(auto& f) { f("name", name); }
};

struct Diff {
  static constexpr std::string_view kName = "diff";
  std::string name;
  void fields(auto& f) { f("name", name); }
};

// Console and proposer verbs.

struct Console {
  static constexpr std::string_view kName = "console";
  SkillConsoleCommand command;
  void fields(auto& f) { f.group(command); }
};

struct Propose {
  static constexpr std::string_view kName = "propose";
  bool dry_run = false;
  std::int64_t min_steps = 0;
  std::size_t min_recurrence = 0;
  bool from_drafts = false;
  std::optional<std::int64_t> for_trajectory;
  void fields(auto& f) {
    f("dry_run", dry_run);
    f("min_steps", min_steps);
    f("min_recurrence", min_recurrence);
    f("from_drafts", from_drafts);
    f("for_trajectory", for_trajectory);
  }
};

struct Mine {
  static constexpr std::string_view kName = "mine";
  void fields(auto&) {}
};

struct TurnOff {
  static constexpr std::string_view kName = "turn-off";
  std::string name;
  std::string actor;
  std::string reason;  // empty when not given
  void fields(auto& f) {
    f("name", name);
    f("actor", actor);
    f("reason", reason);
  }
};

struct TurnOn {
  static constexpr std::string_view kName = "turn-on";
  std::string name;
  std::string actor;
  void fields(auto& f) {
    f("name", name);
    f("actor", actor);
  }
};

struct OfferLog {
  static constexpr std::string_view kName = "offer-log";
  std::string name;
  std::string event;  // checked by the handler, not here
  std::string detail;  // empty when not given
  void fields(auto& f) {
    f("name", name);
    f("event", event);
    f("detail", detail);
  }
};

// Lifecycle, search and curriculum verbs.

struct Verify {
  static constexpr std::string_view kName = "verify";
  std::string name;
  void fields(auto& f) { f("name", name); }
};

struct Promote {
  static constexpr std::string_view kName = "promote";
  std::string name;
  std::string actor;
  std::optional<std::string> trigger;
  void fields(auto& f) {
    f("name", name);
    f("actor", actor);
    f("trigger", trigger);
  }
};

struct Deprecate {
  static constexpr std::string_view kName = "deprecate";
  std::string name;
  void fields(auto& f) { f("name", name); }
};

struct QualityGate {
  static constexpr std::string_view kName = "quality-gate";
  bool apply = false;  // false: report only
  void fields(auto& f) { f("apply", apply); }
};

struct SearchSemantic {
  static constexpr std::string_view kName = "search-semantic";
  std::string query;
  std::size_t top_k = 0;
  void fields(auto& f) {
    f("query", query);
    f("top_k", top_k);
  }
};

struct OptimizeRouting {
  static constexpr std::string_view kName = "optimize-routing";
  bool dry_run = false;
  void fields(auto& f) { f("dry_run", dry_run); }
};

struct AutoPromote {
  static constexpr std::string_view kName = "auto-promote";
  bool dry_run = false;
  void fields(auto& f) { f("dry_run", dry_run); }
};

struct Drafts {
  static constexpr std::string_view kName = "drafts";
  void fields(auto&) {}
};

struct Curriculum {
  static constexpr std::string_view kName = "curriculum";
  bool enqueue = false;
  bool dry_run = false;
  void fields(auto& f) {
    f("enqueue", enqueue);
    f("dry_run", dry_run);
  }
};

}  // namespace skill_cmd

using SkillCommand =
    OneOf<skill_cmd::List, skill_cmd::Show, skill_cmd::Validate, skill_cmd::Sync, skill_cmd::Install,
          skill_cmd::Uninstall, skill_cmd::CacheActions, skill_cmd::Audit, skill_cmd::Import, skill_cmd::Fork,
          skill_cmd::Update, skill_cmd::Diff, skill_cmd::Console, skill_cmd::Propose, skill_cmd::Mine,
          skill_cmd::TurnOff, skill_cmd::TurnOn, skill_cmd::OfferLog, skill_cmd::Verify, skill_cmd::Promote,
          skill_cmd::Deprecate, skill_cmd::QualityGate, skill_cmd::SearchSemantic, skill_cmd::OptimizeRouting,
          skill_cmd::AutoPromote, skill_cmd::Drafts, skill_cmd::Curriculum>;

struct Skill {
  static constexpr std::string_view kName = "skill";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  SkillCommand command;
  void fields(auto& f) { f.group(command); }
};

orv::Status handle(const skill_cmd::Curriculum& command, DispatchContext& context);

// Handler of `skill`: runs the chosen sub-command's `handle` overload, or
// answers that it is not available in this build (cli/handlers/skill.cpp).
orv::Status handle(const Skill& command, DispatchContext& context);
// The registry listing, trigger sync, forks and console listing
// (cli/handlers/skill_<verb>.cpp).
orv::Status handle(const skill_cmd::List& command, DispatchContext& context);
orv::Status handle(const skill_cmd::Sync& command, DispatchContext& context);
orv::Status handle(const skill_cmd::Fork& command, DispatchContext& context);
orv::Status handle(const skill_cmd::Diff& command, DispatchContext& context);
orv::Status handle(const skill_cmd::Console& command, DispatchContext& context);
orv::Status handle(const skill_console_cmd::List& command, DispatchContext& context);
// Importing a skill from elsewhere (cli/handlers/skill_import.cpp).
orv::Status handle(const skill_cmd::Import& command, DispatchContext& context);
// Installing a local or catalogue skill and updating a fork from its upstream
// (cli/handlers/skill_install.cpp, skill_update.cpp).
orv::Status handle(const skill_cmd::Install& command, DispatchContext& context);
orv::Status handle(const skill_cmd::Update& command, DispatchContext& context);

// Checking, archiving, caching, auditing and showing skills
// (cli/handlers/skill_<verb>.cpp).
orv::Status handle(const skill_cmd::Validate& command, DispatchContext& context);
orv::Status handle(const skill_cmd::Uninstall& command, DispatchContext& context);
orv::Status handle(const skill_cmd::CacheActions& command, DispatchContext& context);
orv::Status handle(const skill_cmd::Audit& command, DispatchContext& context);
orv::Status handle(const skill_cmd::Show& command, DispatchContext& context);
// Checking a skill's workflow before promotion (cli/handlers/skill_verify.cpp).
orv::Status handle(const skill_cmd::Verify& command, DispatchContext& context);

// Promotion, the drafts review and routing re-weighting of self-made skills
// (cli/handlers/skill_<verb>.cpp).
orv::Status handle(const skill_cmd::Promote& command, DispatchContext& context);
orv::Status handle(const skill_cmd::Drafts& command, DispatchContext& context);
orv::Status handle(const skill_cmd::AutoPromote& command, DispatchContext& context);
orv::Status handle(const skill_cmd::OptimizeRouting& command, DispatchContext& context);

// Steering self-made skills and the quality gate over them
// (cli/handlers/skill_<verb>.cpp).
orv::Status handle(const skill_cmd::Propose& command, DispatchContext& context);
orv::Status handle(const skill_cmd::Mine& command, DispatchContext& context);
orv::Status handle(const skill_cmd::TurnOff& command, DispatchContext& context);
orv::Status handle(const skill_cmd::TurnOn& command, DispatchContext& context);
orv::Status handle(const skill_cmd::Deprecate& command, DispatchContext& context);
orv::Status handle(const skill_cmd::OfferLog& command, DispatchContext& context);
orv::Status handle(const skill_cmd::SearchSemantic& command, DispatchContext& context);
orv::Status handle(const skill_cmd::QualityGate& command, DispatchContext& context);

}  // namespace orv::cli::cmd

namespace orv::cli::skill {

// `skill deprecate`: any state, a deprecated one included, goes to
// deprecated and inactive without its routes and embeddings, audited as
// "deprecate" by "user:cli" (cli/handlers/skill_deprecate.cpp).
orv::Status deprecate(db::Database& db, std::string_view name, const skills_registry::TextSink& out);

}  // namespace orv::cli::skill
