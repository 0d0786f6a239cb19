// The recipe compiler: the step graph first (fan, join, sequence, verifier,
// loop), then the stopping points and the actions object around it.
#include "graph_recipe/compile.h"

#include <cstdint>
#include <string_view>

#include "graph_recipe/graph_steps.h"
#include "graph_recipe/recipe_rules.h"
#include "graph_recipe/recipe_text.h"
#include "graph_recipe/side_effects.h"
#include "graph_recipe/step_label.h"

namespace orv::graph_recipe {
namespace {

using nlohmann::json;

// Turns a recipe into the actions JSON in two passes. The first sorts the steps into a parallel
// fan and a sequence after it, and writes them out as an ordered list of step objects with a join
// between. The second decides which of those objects run at once and which wait behind a menu. It
// works on the finished JSON, not on the recipe, so the keys written in the first pass ("id",
// "tool", "parallel_group", "kind") are what the approval check reads later. Notes for the user
// gather along the way, and a broken rule ends the compile with an error instead of a partial
// result.
std::string join_texts(const std::vector<std::string>& texts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += sep;
    out += texts[i];
  }
  return out;
}

json names_of(const std::vector<const RecipeStep*>& steps) {
  json out = json::array();
  for (const RecipeStep* step : steps) out.push_back(step->name);
  return out;
}

// The first half of a compile: the ordered step objects and their notes.
struct StepGraph {
  // Order matters: a `depends_on` written here names an id that already stands earlier in this
  // list.
  std::vector<json> steps;
  std::vector<std::string> notes;
};

// Places each `then:` entry by what it reads: one that uses an earlier step goes after the join,
// one that uses none joins the fan. Only when all are placed are the objects written, since the
// join must list every fan member, moved entries included.
Result<StepGraph> build_step_graph(const Recipe& recipe) {
  const std::string group = recipe.fan_name.value_or("together");
  const std::string join_id = "join_" + group;

  std::set<std::string> branch_names;
  for (const RecipeStep& b : recipe.branches) branch_names.insert(b.name);
  for (const RecipeStep& t : recipe.then_steps)
    if (branch_names.contains(t.name))
      return fail("`" + t.name + "` is both a branch and a `then:` step — names must be unique");

  StepGraph graph;
  // Holds the branches and the `then:` entries passed so far, so an entry can read only what
  // stands above it; reading itself or a later entry is refused as an unknown name.
  std::set<std::string> known = branch_names;
  std::vector<const RecipeStep*> fan;
  std::vector<const RecipeStep*> sequence;
  for (const RecipeStep& b : recipe.branches) fan.push_back(&b);

  for (const RecipeStep& entry : recipe.then_steps) {
    const std::string scan = scan_text(entry);
    const std::set<std::string> refs = step_refs(scan);
    const bool uses_llm = scan.find("{{LLM:") != std::string::npos;
    std::set<std::string> deps;
    // An `{{LLM:` text counts as using everything known so far, even if it names no step. With
    // nothing known yet it falls through and ends up in the fan.
    if (uses_llm && !known.empty()) {
      deps = known;
    } else {
      for (const std::string& ref : refs)
        if (known.contains(ref)) deps.insert(ref);
    }
    for (const std::string& ref : refs)
      if (!known.contains(ref) && !branch_names.contains(ref))
        return fail("`" + entry.name + "` reads `{" + ref +
                    "}`, which no earlier step produces — check the name");
    // Only whether `deps` is empty matters here. With branches `a` and `b`, an entry reading `{a}`
    // goes to the sequence, while one reading nothing runs beside `a` and `b`.
    if (!deps.empty()) {
      sequence.push_back(&entry);
    } else {
      fan.push_back(&entry);
      if (!recipe.branches.empty())
        graph.notes.push_back("'" + entry.name +
                              "' doesn't use anything from the steps above it — running it "
                              "together with them instead of after.");
    }
    known.insert(entry.name);
  }

  // Reached only with no branches and no `then:` entries: without branches the first entry has
  // nothing to depend on and always lands in the fan. A recipe made of a loop alone therefore
  // stops here.
  if (fan.empty())
    return fail("nothing to run in parallel — a recipe needs at least one `together:` entry");

  for (const RecipeStep* member : fan) {
    json step = step_to_json(*member);
    step["parallel_group"] = group;
    step["on_fail"] = "skip";
    graph.steps.push_back(std::move(step));
  }

  const std::uint64_t members = fan.size();
  // Without `need`, all fan members must succeed. Moved entries count too: two branches and one
  // moved entry make 3, so `need: 3` passes and `need: 4` is refused.
  const std::uint64_t min_success = recipe.need.value_or(members);
  if (members < min_success)
    return fail("`need: " + std::to_string(min_success) + "` but the fan only has " +
                std::to_string(members) + " branch(es) — unsatisfiable");
  // needs_approval finds this step by its kind and by the `join_` prefix of its id, so the id's
  // form must stay in step with the check there.
  graph.steps.push_back(json{{"id", join_id},
                             {"kind", "join"},
                             {"in", names_of(fan)},
                             {"mode", "all_settled"},
                             {"min_success", min_success},
                             {"on_partial", "continue_with_warning"}});

  for (const RecipeStep* member : sequence) {
    json step = step_to_json(*member);
    step["depends_on"] = json::array({join_id});
    graph.steps.push_back(std::move(step));
  }

  if (!recipe.checks.empty()) {
    json in = names_of(fan);
    for (const RecipeStep* member : sequence) in.push_back(member->name);
    graph.steps.push_back(json{{"id", "check"},
                               {"kind", "verifier"},
                               {"fresh_context", true},
                               {"checks", rule_check_rows(recipe.checks)},
                               {"in", std::move(in)},
                               {"on_fail", "block"},
                               {"depends_on", json::array({join_id})}});
  }

  if (recipe.cycle) {
    const RecipeCycle& cycle = *recipe.cycle;
    if (cycle.body.empty())
      return fail("`repeat until: " + cycle.until +
                  "` has no steps — a loop with an empty body cannot make progress");
    json body = json::array();
    for (const RecipeStep& step : cycle.body) {
      // Refused at compile time because each lap would repeat the effect: with `max_laps` 5, one
      // send could go out five times. Only tool calls are tested; a sentence step passes.
      if (const StepCall::Tool* tool = step.call.tool(); tool && is_side_effecting(tool->tool)) {
        const std::string laps = std::to_string(cycle.max_laps);
        return fail("`" + step.name + "` calls `" + tool->tool +
                    "`, which sends, writes or spends, and it is inside `repeat until:` — a "
                    "loop that can run " +
                    laps + " times would do it " + laps +
                    " times. Move it after the loop, or put it behind `ask me:` so a person "
                    "approves each lap.");
      }
      body.push_back(step_to_json(step));
    }
    if (reads_memory(cycle.body))
      graph.notes.push_back(
          "the memory this loop reads is resolved ONCE, before lap 1 — every lap sees the same "
          "facts, so `repeat until: " +
          cycle.until + "` cannot be satisfied by memory changing underneath it");
    const std::string check(classify_rule(cycle.until).name());
    graph.notes.push_back(
        "`repeat until: " + cycle.until + "` stops on EVIDENCE (" + check +
        "), not on a counter — `at most " + std::to_string(cycle.max_laps) +
        " laps` is the backstop. It also stops if the budget is exceeded, if two laps make no "
        "progress, or if the check cannot see (twice `unknown` ends the loop `partial`, never "
        "`blocked`).");
    // The loop waits for whatever was written last: the check if there is one, else the last
    // sequence step, else the join. The list can't be empty here, as the join is always in it.
    const std::string before = graph.steps.back().at("id").get<std::string>();
    graph.steps.push_back(json{{"id", "cycle"},
                               {"kind", "cycle"},
                               {"until", json{{"rule", cycle.until}, {"check", check}}},
                               {"max_laps", cycle.max_laps},
                               {"body", std::move(body)},
                               {"depends_on", json::array({before})}});
  }
  return graph;
}

json option(std::string_view label, json steps) {
  return json{{"label", label}, {"vars", json::object()}, {"steps", std::move(steps)}};
}

// Option 1 carries the steps to run; option 2 always has an empty list, so choosing it starts
// nothing.
json two_option_menu(std::int64_t id, std::string title, std::string_view yes, json yes_steps,
                     std::string_view no) {
  return json{{"id", id},
              {"title", std::move(title)},
              {"type", "menu"},
              {"options",
               json{{"1", option(yes, std::move(yes_steps))}, {"2", option(no, json::array())}}}};
}

json as_array(const std::vector<json>& steps) {
  json out = json::array();
  for (const json& step : steps) out.push_back(step);
  return out;
}

}  // namespace

// For a tool call the whole argument JSON is dumped to one string, so references in nested values
// are found without walking the tree. The call must hold a sentence or a tool, as the tool pointer
// is used unchecked.
std::string scan_text(const RecipeStep& step) {
  if (const StepCall::Sentence* sentence = step.call.sentence()) return sentence->text;
  return step.call.tool()->args.dump();
}

// Looks for the `{@` marker. The braces of dumped arguments can't match it by themselves, since in
// compact JSON `{` is followed by a quote or `}`.
bool reads_memory(const std::vector<RecipeStep>& steps) {
  for (const RecipeStep& step : steps)
    if (scan_text(step).find("{@") != std::string::npos) return true;
  return false;
}

// The step's name becomes its id, which is why `{name}` references can later be compared with ids
// directly.
json step_to_json(const RecipeStep& step) {
  if (const StepCall::Sentence* sentence = step.call.sentence())
    return json{{"id", step.name}, {"prompt", sentence->text}};
  const StepCall::Tool& tool = *step.call.tool();
  return json{{"id", step.name},
              {"server", tool.server},
              {"tool", tool.tool},
              {"args", tool.args},
              {"side_effecting", is_side_effecting(tool.tool)}};
}

// A step waits for approval if its own tool has side effects, if it belongs to a risky group, or
// if it is that group's join. One risky member thus holds back its whole block, as the join can't
// settle without it.
bool needs_approval(const json& step, const std::set<std::string>& risky_groups) {
  if (!step.is_object()) return false;
  // Gives null for a missing key and for a value that isn't a string, so odd steps simply fail the
  // tests below. The pointer refers into `step` and lives no longer than it.
  auto text = [&](const char* key) -> const std::string* {
    const auto it = step.find(key);
    return it != step.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  if (const std::string* tool = text("tool"); tool && is_side_effecting(*tool)) return true;
  if (const std::string* group = text("parallel_group"); group && risky_groups.contains(*group))
    return true;
  const std::string* kind = text("kind");
  const std::string* id = text("id");
  // The prefix `join_` is five characters long, so `join_together` gives the group `together`.
  if (kind && *kind == "join" && id && id->starts_with("join_") &&
      risky_groups.contains(id->substr(5)))
    return true;
  return false;
}

Result<CompiledRecipe> compile_recipe(const Recipe& recipe) {
  Result<StepGraph> built = build_step_graph(recipe);
  if (!built) return std::unexpected(built.error());
  // A reference into `built`, which must stay alive to the end; moving the notes out leaves the
  // steps untouched.
  const std::vector<json>& steps = built->steps;
  CompiledRecipe out;
  out.notes = std::move(built->notes);

  json points = json::array();
  // Ids run on across all kinds of stopping points: two inputs take 1 and 2, the "Ready to run?"
  // menu 3, and the first approval question 4.
  std::int64_t next_id = 1;
  for (const RecipeInput& input : recipe.inputs)
    points.push_back(json{{"id", next_id++},
                          {"title", input.question},
                          {"type", "text_input"},
                          {"capture_as", input.name},
                          {"options", json::object()}});
  // With inputs, the whole graph sits behind "Go", because the steps must not start before the
  // questions are answered.
  if (!recipe.inputs.empty())
    points.push_back(two_option_menu(next_id++, "Ready to run?", "Go", as_array(steps), "Cancel"));

  std::vector<json> gated;
  // No gating is needed with inputs, since "Go" already holds every step back. A recipe that
  // waives approval also leaves `gated` empty, so all its steps stay in the initial run.
  if (recipe.inputs.empty() && !waives_approval(recipe)) {
    const std::set<std::string> risky = side_effecting_groups(steps);
    for (const json& step : steps)
      if (needs_approval(step, risky)) gated.push_back(step);
  }
  if (!gated.empty()) {
    const std::set<std::string> gated_ids = side_effecting_step_ids(gated);
    // Ungated steps run before the menu is answered, so a prompt among them can't read a gated
    // step's output. If `send` is gated and `report` has `{send}` in its prompt, the compile
    // fails.
    for (const json& step : steps) {
      const auto id = step.find("id");
      const std::string own = id != step.end() && id->is_string() ? id->get<std::string>() : "";
      if (gated_ids.contains(own)) continue;
      const auto prompt = step.find("prompt");
      const std::string text =
          prompt != step.end() && prompt->is_string() ? prompt->get<std::string>() : "";
      for (const std::string& ref : step_refs(text))
        if (gated_ids.contains(ref))
          return fail("`" + own + "` reads `{" + ref + "}`, and `" + ref +
                      "` changes something outside orv so it must run behind an `ask me:`. A "
                      "step cannot both wait for your approval and hand its output to a step "
                      "that already ran — split them into two recipes, or drop the read.");
    }
    const std::vector<std::string> held = held_step_ids(gated);
    if (!held.empty())
      out.notes.push_back(join_texts(held, ", ") + " run" + (held.size() == 1 ? "s" : "") +
                          " together with a step that changes something outside orv, so the "
                          "whole block waits for your approval. Put the sending step in its own "
                          "block if you want these to run first.");
  }

  // Without approval questions, gated steps get a menu of their own. With none gated, a recipe
  // without inputs ends on a "Run again" menu holding the full graph; one with inputs adds
  // nothing, as its "Ready to run?" menu is already there.
  if (recipe.approvals.empty()) {
    if (!gated.empty())
      points.push_back(two_option_menu(next_id++,
                                       "Run " + join_texts(step_label(gated), ", ") + "?",
                                       "Yes, run it", as_array(gated), "No, stop here"));
    else if (recipe.inputs.empty())
      points.push_back(
          two_option_menu(next_id++, "Run complete", "Run again", as_array(steps), "Done"));
  } else {
    // Only the first question carries the gated steps; the later ones get empty lists, so the same
    // steps aren't written into several menus and run again at each "Yes".
    bool first = true;
    for (const std::string& question : recipe.approvals) {
      points.push_back(two_option_menu(next_id++, question, "Yes",
                                       first ? as_array(gated) : json::array(), "No"));
      first = false;
    }
  }

  // Stays empty when there are inputs. Otherwise a step is either here or among the gated ones:
  // with `a`, `b`, their join and a gated `send`, the first three start at once and `send` waits
  // in the menu.
  json initial = json::array();
  if (recipe.inputs.empty())
    initial = gated.empty() ? as_array(steps) : as_array(drop_steps_by_id(steps, step_ids(gated)));

  out.actions = json{{"schema_version", "1.1"},
                     {"initial_steps", std::move(initial)},
                     {"stopping_points", std::move(points)}};
  return out;
}

}  // namespace orv::graph_recipe
