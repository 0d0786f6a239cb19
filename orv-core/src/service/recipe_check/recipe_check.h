// `recipe check`: one rule, in the author's own words, answered against one
// artifact. A rule of an anchored kind (has_source, schema_valid) is answered
// here without a model; the other kinds get a judge rubric, which is printed
// for the caller to send or, with the judge on, sent as one fresh completion
// through the extraction provider and read back into a verdict.
// Everything but run_check is pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "graph_recipe/recipe_rules.h"
#include "graph_recipe/source_marker.h"
#include "util/error.h"

namespace orv::cli::recipe {

// The rule kinds, the classifier and the attribution test are the recipe
// language's own: the compiler sorts the rules of verifier steps with them.
using graph_recipe::CheckKind;
using graph_recipe::classify_rule;
using graph_recipe::has_source_check;
using graph_recipe::line_lacks_source;
using graph_recipe::RecipeCheckReport;

// The answer without a model: has_source_check for has_source, the JSON
// parse of the (optionally fenced) artifact for schema_valid; nothing for
// the kinds that need a judge.
std::optional<RecipeCheckReport> anchored_check(const CheckKind& kind, std::string_view artifact);

// The rubric for tests_pass and llm_judge: the rule and the work, and the
// PASS / FAIL / UNKNOWN answer shape. Lines joined by "\n", none at the end.
std::string judge_prompt(std::string_view rule, std::string_view work);

// The rubric for fact_in_source: whether the source states or implies the
// claim, answered YES or NO.
std::string judge_prompt_with_context(std::string_view source, std::string_view claim);

// The verdict in a judge's answer; `check` is the kind name the report
// carries. An answer in any other shape is "unknown", never an error.
RecipeCheckReport judge_check(std::string_view answer, std::string_view check);

// The report as pretty JSON (two-space indent) with its keys in the order
// check, verdict, detail, offenders (left out when empty), and a line feed.
std::string report_text(const RecipeCheckReport& report);

// The object printed when a judge is needed and not asked for: keys check,
// detail, prompt, verdict ("needs_judge"), pretty JSON and a line feed.
std::string needs_judge_text(std::string_view check, std::string_view prompt);

struct CheckRequest {
  std::string rule;                   // as given, untrimmed
  std::string artifact;               // already read (cli::read_text_arg)
  std::optional<std::string> source;  // --source; used by fact_in_source only
  bool judge = false;                 // --judge
};

// The whole command after the artifact is read: classify, answer anchored
// kinds, build the rubric, and print it or judge it. Returns the text for
// standard output (every printed object, whatever its verdict, is a
// success). Errors: fact_in_source without a source; with the judge on, a
// memory.toml that cannot be read or a failed completion.
Result<std::string> run_check(const CheckRequest& request);

}  // namespace orv::cli::recipe
