// Turning a compiled recipe graph back into recipe text, and into the plan
// people read before it runs.
#include "graph_recipe/render.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <optional>

#include "graph_recipe/graph_steps.h"
#include "graph_recipe/recipe_rules.h"
#include "graph_recipe/recipe_text.h"
#include "util/json_instances.h"

namespace orv::graph_recipe {
namespace {

// These two titles drive shown_steps and the "ask me" block below. recipe_title.cpp spells out the
// same texts itself, so a change of wording has to be made in both places.
constexpr std::string_view kReadyToRun = "Ready to run?";
constexpr std::string_view kRunComplete = "Run complete";

// The result points into the given value and is valid only while that value lives unchanged. A key
// holding JSON null gives a pointer to that null, not nullptr; the typed readers below then reject
// it by its type.
const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// A value of another type counts as absent, so callers fall back instead of meeting the exception
// get_ref throws on a type mismatch.
const std::string* text_member(const nlohmann::json& value, const char* key) {
  const nlohmann::json* m = member(value, key);
  return m != nullptr && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

std::string text_or_empty(const nlohmann::json& value, const char* key) {
  const std::string* t = text_member(value, key);
  return t != nullptr ? *t : std::string();
}

bool text_is(const nlohmann::json& value, const char* key, std::string_view expected) {
  const std::string* t = text_member(value, key);
  return t != nullptr && *t == expected;
}

// A non-negative integer; any other value counts as absent.
std::optional<std::uint64_t> unsigned_member(const nlohmann::json& value, const char* key) {
  const nlohmann::json* m = member(value, key);
  if (m == nullptr) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<std::uint64_t>();
  // Parsed JSON stores 2 as unsigned, but a value built in C++ from an int is stored as signed, so
  // this branch accepts it too. -1 and 2.0 both end as absent.
  if (m->is_number_integer() && m->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(m->get<std::int64_t>());
  return std::nullopt;
}

const nlohmann::json* array_member(const nlohmann::json& value, const char* key) {
  const nlohmann::json* m = member(value, key);
  return m != nullptr && m->is_array() ? m : nullptr;
}

// Copies the steps out of the actions object. Callers keep the vector in a local, because the step
// pointers they collect point into this copy.
std::vector<nlohmann::json> as_steps(const nlohmann::json* array) {
  if (array == nullptr) return {};
  return std::vector<nlohmann::json>(array->begin(), array->end());
}

std::string step_id(const nlohmann::json& step) {
  const std::string* id = text_member(step, "id");
  return id != nullptr ? *id : std::string("step");
}

std::string compact(const nlohmann::json& value) {
  // An indent of -1 keeps the arguments on one line, as a recipe step needs, and non-ASCII text
  // stays unescaped. The replace handler puts a substitute character for invalid UTF-8, where the
  // default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The steps `recipe show` writes: those of option "1" of the first "Ready to
// run?" point when they are an array, else `initial_steps`.
const nlohmann::json* shown_steps(const nlohmann::json& actions) {
  if (const nlohmann::json* points = array_member(actions, "stopping_points")) {
    for (const nlohmann::json& point : *points) {
      if (!text_is(point, "title", kReadyToRun)) continue;
      const nlohmann::json* options = member(point, "options");
      const nlohmann::json* option = options != nullptr ? member(*options, "1") : nullptr;
      const nlohmann::json* steps = option != nullptr ? array_member(*option, "steps") : nullptr;
      // An empty array is accepted here, so a start menu with no steps still wins over
      // `initial_steps`. planned_steps differs: it passes over empty arrays.
      if (steps != nullptr) return steps;
      // The first start menu alone decides. Without this break a later "Ready to run?" point could
      // supply the steps.
      break;
    }
  }
  return array_member(actions, "initial_steps");
}

// The steps the plan describes: a non-empty `initial_steps`, else the first
// non-empty steps of an option of a stopping point (options by key order).
std::vector<nlohmann::json> planned_steps(const nlohmann::json& actions) {
  const nlohmann::json* initial = array_member(actions, "initial_steps");
  if (initial != nullptr && !initial->empty()) return as_steps(initial);
  if (const nlohmann::json* points = array_member(actions, "stopping_points")) {
    for (const nlohmann::json& point : *points) {
      const nlohmann::json* options = member(point, "options");
      if (options == nullptr || !options->is_object()) continue;
      // The keys of a JSON object are sorted as text, so "1" comes before "2" whatever the order
      // in the file, and "10" would come before "2" as well.
      for (const auto& [key, option] : options->items()) {
        const nlohmann::json* steps = array_member(option, "steps");
        if (steps != nullptr && !steps->empty()) return as_steps(steps);
      }
    }
  }
  return {};
}

}  // namespace

std::string render_step_line(const nlohmann::json& step) {
  const std::string id = step_id(step);
  // A prompt takes precedence over server and tool: id "a", prompt "sum it up" and server "s" give
  // "a: sum it up". An empty prompt still counts as one.
  if (const std::string* prompt = text_member(step, "prompt")) return fmt::format("{}: {}", id, *prompt);
  const std::string server = text_or_empty(step, "server");
  const std::string tool = text_or_empty(step, "tool");
  const nlohmann::json* args = member(step, "args");
  if (args != nullptr && args->is_object() && !args->empty()) {
    return fmt::format("{}: {}.{} {}", id, server, tool, compact(*args));
  }
  return fmt::format("{}: {}.{}", id, server, tool);
}

// One pass sorts the steps into fan, join, loop and the rest; the blocks are then written in a
// fixed order, whatever the order of the steps. Questions and approvals come from the stopping
// points, not from the steps.
Result<std::string> actions_to_recipe(const nlohmann::json& actions) {
  const nlohmann::json* chosen = shown_steps(actions);
  if (chosen == nullptr) {
    return std::unexpected(Error("actions has no initial_steps — nothing to show as a recipe"));
  }
  // join, loop, fan and then hold pointers to elements of this vector, so it must neither be
  // resized nor go out of scope before the text is finished.
  const std::vector<nlohmann::json> steps = as_steps(chosen);

  const nlohmann::json* join = nullptr;
  const nlohmann::json* loop = nullptr;
  std::optional<std::string> group;
  std::vector<const nlohmann::json*> fan;
  std::vector<const nlohmann::json*> then;
  for (const nlohmann::json& step : steps) {
    // The order of these tests matters. A join is never listed as a fan step, even if it carries a
    // group, while a grouped verifier or cycle goes into the fan. With several joins or ungrouped
    // cycles, the last one is used.
    if (text_is(step, "kind", "join")) {
      join = &step;
    } else if (const std::string* g = text_member(step, "parallel_group")) {
      // The language has one fan, so the first group found names it and steps of other groups are
      // listed in it too: groups "research", "research", "other" give "together research:" with
      // three steps.
      if (!group) group = *g;
      fan.push_back(&step);
    } else if (text_is(step, "kind", "verifier")) {
      // Skipped here because verifier_rules collects the rules from the same steps for the
      // "check:" block.
      continue;
    } else if (text_is(step, "kind", "cycle")) {
      loop = &step;
    } else {
      then.push_back(&step);
    }
  }

  std::string out;
  const nlohmann::json* points = array_member(actions, "stopping_points");
  if (points != nullptr) {
    bool first = true;
    for (const nlohmann::json& point : *points) {
      const std::string* var = text_member(point, "capture_as");
      const std::string* title = text_member(point, "title");
      // A question is written as "variable: title", so a text input lacking either part is left
      // out. It does not reappear under "ask me:" either, as that block skips text inputs.
      if (!text_is(point, "type", "text_input") || var == nullptr || title == nullptr) continue;
      if (first) out += "ask first:\n";
      first = false;
      out += fmt::format("  {}: {}\n", *var, *title);
    }
  }

  // The header is written even when the fan is empty. "together" is the default name and is left
  // off.
  out += !group || *group == "together" ? std::string("together:\n") : fmt::format("together {}:\n", *group);
  for (const nlohmann::json* step : fan) out += fmt::format("  {}\n", render_step_line(*step));

  const std::optional<std::uint64_t> need = join != nullptr ? unsigned_member(*join, "min_success") : std::nullopt;
  // A need equal to the fan size says nothing new and is dropped. With three fan steps,
  // min_success 2 gives "need: 2 of 3" and min_success 3 gives no line. The line belongs to the
  // "then:" block, which is therefore opened for it even when no steps follow.
  const bool need_differs = need && *need != fan.size();
  if (!then.empty() || need_differs) {
    out += "then:\n";
    if (need_differs) out += fmt::format("  need: {} of {}\n", *need, fan.size());
    for (const nlohmann::json* step : then) out += fmt::format("  {}\n", render_step_line(*step));
  }

  if (loop != nullptr) {
    const nlohmann::json* until = member(*loop, "until");
    out += fmt::format("repeat until: {}\n", until != nullptr ? text_or_empty(*until, "rule") : std::string());
    const std::optional<std::uint64_t> laps = unsigned_member(*loop, "max_laps");
    // Three laps is what a recipe without a lap line gets, so that bound is not spelled out; 5
    // gives "at most 5 laps".
    if (laps && *laps != 3) out += fmt::format("  at most {} laps\n", *laps);
    if (const nlohmann::json* body = array_member(*loop, "body")) {
      for (const nlohmann::json& step : *body) out += fmt::format("  {}\n", render_step_line(step));
    }
  }

  const std::vector<std::string> rules = verifier_rules(steps);
  if (!rules.empty()) {
    out += "check:\n";
    for (const std::string& rule : rules) out += fmt::format("  - {}\n", rule);
  }

  if (points != nullptr) {
    bool first = true;
    for (const nlohmann::json& point : *points) {
      const std::string* title = text_member(point, "title");
      // The two generic titles are menus around the run rather than approvals asked for by the
      // recipe. An empty title is kept and gives a bare "  - " line.
      if (text_is(point, "type", "text_input") || title == nullptr || *title == kReadyToRun || *title == kRunComplete) {
        continue;
      }
      if (first) out += "ask me:\n";
      first = false;
      out += fmt::format("  - {}\n", *title);
    }
  }
  return out;
}

std::string describe_step(const nlohmann::json& step) {
  const std::string id = step_id(step);
  if (const std::string* prompt = text_member(step, "prompt")) return fmt::format("{}  {}", id, *prompt);
  const nlohmann::json* side = member(step, "side_effecting");
  // Only the boolean true earns the warning sign; the text "true" or a number does not.
  const bool marked = side != nullptr && side->is_boolean() && side->get<bool>();
  return fmt::format("{}  {}\xC2\xB7{}{}", id, text_or_empty(step, "server"), text_or_empty(step, "tool"),
                     marked ? "  \xE2\x9A\xA0" : "");
}

// The plan draws on two sources that must describe the same recipe: questions, loop text and
// approvals come from the recipe, while fan, join, dependent steps and checks come from the
// actions.
std::string describe_actions(const Recipe& recipe, const std::vector<std::string>& notes,
                             const nlohmann::json& actions) {
  const std::string label = recipe.fan_name.value_or("together");
  const std::vector<nlohmann::json> steps = planned_steps(actions);
  std::string out;

  if (!recipe.inputs.empty()) {
    out += "ask first — nothing runs until you answer\n";
    for (const RecipeInput& input : recipe.inputs) {
      // fmt reads a doubled brace as one literal brace. Four on each side print two, and the inner
      // pair takes the name, so TASK comes out as {{TASK}}.
      out += fmt::format("  • {}  → {{{{{}}}}}\n", input.question, input.name);
    }
  }

  const auto fan = grouped_steps(steps);
  out += fmt::format("together ({}) — these don't need each other, so they run at once\n", label);
  for (const nlohmann::json* step : fan) out += fmt::format("  • {}\n", describe_step(*step));

  for (const nlohmann::json& step : steps) {
    if (!text_is(step, "kind", "join")) continue;
    // A join without a usable min_success needs the whole fan, so two grouped steps give "needs 2
    // of 2". Unlike the recipe text, the plan states the number even when it equals the fan size.
    out += fmt::format("join — needs {} of {}\n", unsigned_member(step, "min_success").value_or(fan.size()),
                       fan.size());
    break;
  }

  std::vector<const nlohmann::json*> then;
  for (const nlohmann::json* step : dependent_steps(steps)) {
    // Cycle steps are held back because the loop has its own block below, written from the recipe.
    if (!text_is(*step, "kind", "cycle")) then.push_back(step);
  }
  if (!then.empty()) {
    out += "then — needs the results above\n";
    for (const nlohmann::json* step : then) out += fmt::format("  • {}\n", describe_step(*step));
  }

  if (recipe.cycle) {
    std::string check;
    if (const nlohmann::json* initial = array_member(actions, "initial_steps")) {
      for (const nlohmann::json& step : *initial) {
        if (!text_is(step, "kind", "cycle")) continue;
        // The name of the check is looked up in the actions; the rule, lap bound and body names
        // come from the recipe. When no check is found the brackets stay empty.
        if (const nlohmann::json* until = member(step, "until")) check = text_or_empty(*until, "check");
        break;
      }
    }
    const std::uint64_t laps = recipe.cycle->max_laps;
    out += fmt::format("repeat — until {}  [{}], at most {} lap{}\n", recipe.cycle->until, check, laps,
                       laps == 1 ? "" : "s");
    for (const RecipeStep& step : recipe.cycle->body) out += fmt::format("  ↻ {}\n", step.name);
  }

  for (const nlohmann::json* step : verifier_steps(steps)) {
    out += "check — fresh eyes; nothing weak gets past this\n";
    if (const nlohmann::json* checks = array_member(*step, "checks")) {
      for (const nlohmann::json& row : *checks) {
        // A row without a rule text still gets its line, with empty texts, so the plan lists as
        // many lines as there are check rows.
        out += fmt::format("  • {}  [{}]\n", text_or_empty(row, "rule"), text_or_empty(row, "check"));
      }
    }
  }

  if (!recipe.approvals.empty()) {
    out += "ask me — nothing ships without you\n";
    for (const std::string& approval : recipe.approvals) out += fmt::format("  • {}\n", approval);
  }

  for (const std::string& note : notes) out += fmt::format("\nⓘ {}\n", note);

  const std::vector<std::string> changing = side_effect_labels(steps);
  if (!changing.empty()) {
    // The verb follows the count: one label "changes", several "change". This block comes after
    // the notes so that the warning is the last thing read.
    out += fmt::format(
        "\n⚠ {} {} something outside orv, so this will stop and ask before running it. Say \"without asking\" in "
        "the recipe to opt out.\n",
        fmt::join(changing, ", "), changing.size() == 1 ? "changes" : "change");
  }
  return out;
}

std::string unverified_tools_line(const std::vector<std::string>& tool_names) {
  // The empty text lets the result be appended to a plan without a test for whether there are
  // names.
  if (tool_names.empty()) return {};
  return fmt::format("\n  not checked — no schema in the local tool catalog: {}\n", fmt::join(tool_names, ", "));
}

}  // namespace orv::graph_recipe
