// The recipe compiler: turns a parsed recipe (recipe_text.h) into the
// actions object of an `actions.json` (the fan with its join, the steps after
// it, the verifier and the loop, then the questions, approval gates and
// closing menu) plus notes for the author. Pure and deterministic: the same
// recipe always gives the same notes and the same JSON; it reads no file,
// database or clock. Thread-safe.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/json_instances.h"

namespace orv::graph_recipe {

struct Recipe;
struct RecipeStep;

// What a compile gives: the notes in the order they were made, and the
// actions object with the keys "initial_steps", "schema_version" ("1.1")
// and "stopping_points". Every object lists its keys in ascending byte
// order (nlohmann::json sorts them).
struct CompiledRecipe {
  std::vector<std::string> notes;
  nlohmann::json actions;
};

// Compiles the recipe; an error carries the one message that explains why
// the recipe cannot run (a name clash, a read of an unknown step, an empty
// fan, an unsatisfiable `need`, an empty or side-effecting loop, or a read
// of a step that waits for approval). The notes never go to a stream.
Result<CompiledRecipe> compile_recipe(const Recipe& recipe);

// The step object of one recipe step: {"id", "prompt"} for a sentence;
// {"args", "id", "server", "side_effecting", "tool"} for a tool call.
nlohmann::json step_to_json(const RecipeStep& step);

// The text a step is scanned in for references: a sentence's text, or a
// tool call's arguments as compact JSON.
std::string scan_text(const RecipeStep& step);

// True when the scan text of any step holds "{@", a memory reference.
bool reads_memory(const std::vector<RecipeStep>& steps);

// Whether a compiled step waits for the person's approval, given the groups
// that hold a side-effecting step (side_effecting_groups of graph_steps.h):
// its "tool" is a side-effecting text, or its "parallel_group" is one of the
// groups, or its "kind" is "join" and its "id" is "join_" + one of them.
// Members that are missing or not text never match.
bool needs_approval(const nlohmann::json& step, const std::set<std::string>& risky_groups);

}  // namespace orv::graph_recipe
