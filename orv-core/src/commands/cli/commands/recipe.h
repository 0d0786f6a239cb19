// Command values of the `recipe` group: compiling graph recipes, showing
// them, running one check and noting what a run concluded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/handler.h"
#include "cli/commands/traits.h"
#include "cli/parser/one_of.h"

namespace orv::cli::cmd {

// `path`, `artifact` and `text` are texts, not file-system paths: "-" stands
// for standard input, and the handler decides how to read them.
namespace recipe_cmd {
struct Compile {
  static constexpr std::string_view kName = "compile";
  std::string path;
  bool plan = false;
  bool resolve_memory = false;
  bool with_notes = false;
  void fields(auto& f) {
    f("path", path);
    f("plan", plan);
    f("resolve_memory", resolve_memory);
    f("with_notes", with_notes);
  }
};
struct Show {
  static constexpr std::string_view kName = "show";
  std::string path;
  void fields(auto& f) { f("path", path); }
};
struct Check {
  static constexpr std::string_view kName = "check";
  std::string rule;
  std::string artifact;
  std::optional<std::string> source;  // used by fact_in_source checks only
  bool judge = false;
  void fields(auto& f) {
    f("rule", rule);
    f("artifact", artifact);
    f("source", source);
    f("judge", judge);
  }
};
struct Note {
  static constexpr std::string_view kName = "note";
  std::string skill;
  std::string text;
  std::optional<std::string> counts;  // such as "2/3", split by the handler
  void fields(auto& f) {
    f("skill", skill);
    f("text", text);
    f("counts", counts);
  }
};
}  // namespace recipe_cmd

using RecipeCommand = OneOf<recipe_cmd::Compile, recipe_cmd::Show, recipe_cmd::Check, recipe_cmd::Note>;

struct Recipe {
  static constexpr std::string_view kName = "recipe";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  RecipeCommand command;
  void fields(auto& f) { f.group(command); }
};

// Handlers of `recipe` and of each of its sub-commands (cli/handlers/recipe.cpp).
orv::Status handle(const Recipe& command, DispatchContext& context);
orv::Status handle(const recipe_cmd::Compile& command, DispatchContext& context);
orv::Status handle(const recipe_cmd::Show& command, DispatchContext& context);
orv::Status handle(const recipe_cmd::Check& command, DispatchContext& context);
orv::Status handle(const recipe_cmd::Note& command, DispatchContext& context);

}  // namespace orv::cli::cmd
