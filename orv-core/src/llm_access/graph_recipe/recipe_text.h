// The recipe text language: a short plain-text description of a graph skill
// (a fan of steps run at once, steps run after them, checks, questions asked
// before the run, approvals and at most one bounded loop), its parser into a
// `Recipe`, and the scan for the step names a text reads. The parser only
// reads text; whether the recipe makes sense as a graph is the compiler's
// question. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/error.h"
#include "util/json_instances.h"

namespace orv::graph_recipe {

// What one step line does: call a tool, or hand a sentence to the model.
struct StepCall {
  struct Tool {
    std::string server;
    std::string tool;
    nlohmann::json args = nlohmann::json::object();  // always an object
    friend bool operator==(const Tool&, const Tool&) = default;
  };
  struct Sentence {
    std::string text;
    friend bool operator==(const Sentence&, const Sentence&) = default;
  };
  std::variant<Tool, Sentence> value;

  // The call as a tool call or a sentence; null when it is the other kind.
  const Tool* tool() const { return std::get_if<Tool>(&value); }
  const Sentence* sentence() const { return std::get_if<Sentence>(&value); }
  friend bool operator==(const StepCall&, const StepCall&) = default;
};

struct RecipeStep {
  std::string name;  // letters, digits, "-" and "_"
  StepCall call;
  friend bool operator==(const RecipeStep&, const RecipeStep&) = default;
};

// One `ask first:` question; its answer lands in the variable `name`.
struct RecipeInput {
  std::string name;  // upper case: A-Z first, then A-Z, 0-9 or "_"
  std::string question;
  friend bool operator==(const RecipeInput&, const RecipeInput&) = default;
};

// The `repeat until:` loop.
struct RecipeCycle {
  std::string until;  // the rule that ends the loop
  std::vector<RecipeStep> body;
  std::uint64_t max_laps = 3;  // 1 to 10
  friend bool operator==(const RecipeCycle&, const RecipeCycle&) = default;
};

// A parsed recipe. Blocks are sections, not positions: entries keep their
// order within each list, and blocks of one kind append to the same list.
struct Recipe {
  std::optional<std::uint64_t> need;  // the last `need:` of the then blocks
  std::vector<RecipeStep> branches;   // the `together:` entries
  std::vector<RecipeStep> then_steps;
  std::vector<std::string> checks;
  std::vector<std::string> approvals;  // the `ask me:` entries
  std::vector<RecipeInput> inputs;     // the `ask first:` entries
  std::optional<std::string> fan_name; // the words after `together`
  std::optional<RecipeCycle> cycle;
  friend bool operator==(const Recipe&, const Recipe&) = default;
};

// The most laps a `repeat until:` block may ask for.
inline constexpr std::uint64_t kMaxLaps = 10;

// Parses recipe text (UTF-8). Stops at the first fault; the error message
// begins "line N: " (N counted from 1, blank and comment lines included),
// except the one for a recipe without any together or then entry.
Result<Recipe> parse_recipe_text(std::string_view text);

// Splits an entry at its first ":" into the trimmed name and the trimmed
// value (possibly empty). Nothing when there is no ":", the name is empty or
// holds a character other than a Unicode letter or digit, "-" or "_".
std::optional<std::pair<std::string, std::string>> split_step_line(std::string_view entry);

// The value of a step line as a tool call ("server.tool" with an optional
// JSON object after it) or a sentence. `line` numbers the error messages.
Result<StepCall> parse_step_call(std::string_view value, std::size_t line);

// The step names a text reads: names in single braces, several separated by
// commas ("{a, b}"); double-brace spans ("{{topic}}") are skipped, and a
// piece holding anything but letters, digits, "-" and "_" ("@fact") is no
// name. Each name once, in ascending byte order.
std::set<std::string> step_refs(std::string_view text);

}  // namespace orv::graph_recipe
