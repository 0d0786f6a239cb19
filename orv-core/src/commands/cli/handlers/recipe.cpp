// Handlers of `recipe`: compile a recipe text into an actions object (with
// the tool argument check and, when asked, memory references filled first),
// show an actions object as recipe text, answer one check against a piece of
// work, and note what a finished run concluded in today's memory log.
//
// Every failure prints nothing on standard output: the output is built whole
// and printed only once every step succeeded.
#include "cli/commands/recipe.h"

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/dispatch.h"
#include "cli/text_arg.h"
#include "graph_args/tool_args.h"
#include "graph_memory/graph_memory.h"
#include "graph_recipe/compile.h"
#include "graph_recipe/recipe_text.h"
#include "graph_recipe/render.h"
#include "graph_run_note/run_note.h"
#include "project/output.h"
#include "recipe_check/recipe_check.h"

namespace orv::cli::cmd {

namespace {

using json = nlohmann::json;

// Pretty JSON, keys in ascending order (the json object keeps them so), and
// a line feed: plain `recipe compile` redirected to a file is an actions.json.
std::string json_text(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

orv::Status handle(const recipe_cmd::Compile& command, DispatchContext& context) {
  auto read = read_text_arg(command.path);
  if (!read) return fail(read.error());
  std::string text = std::move(*read);

  json memory = json::array();
  if (command.resolve_memory) {
    graph_memory::ResolvedText resolved = graph_memory::resolve_args_from_memory(text, context.memory_db);
    text = std::move(resolved.text);
    for (const auto& resolution : resolved.resolutions)
      memory.push_back(graph_memory::resolution_json(resolution));
  }

  auto recipe = graph_recipe::parse_recipe_text(text);
  if (!recipe) return fail(recipe.error());
  auto compiled = graph_recipe::compile_recipe(*recipe);
  if (!compiled) return fail(compiled.error());

  auto report = graph_args::check_tool_args(compiled->actions, context.root.path / "orv-core.db");
  if (!report) return fail(report.error());

  if (command.plan) {
    std::string out = graph_recipe::describe_actions(*recipe, compiled->notes, compiled->actions);
    out += graph_recipe::unverified_tools_line(report->unverified);
    project::print_text(out);
  } else if (command.with_notes) {
    json notes = json::array();
    for (const std::string& note : compiled->notes) notes.push_back(note);
    json out = {{"actions", compiled->actions},
                {"args_checked", report->checked},
                {"args_unverified", report->unverified},
                {"memory", std::move(memory)},
                {"notes", std::move(notes)},
                {"recipe", text}};
    project::print_text(json_text(out));
  } else {
    project::print_text(json_text(compiled->actions));
  }
  return {};
}

orv::Status handle(const recipe_cmd::Show& command, DispatchContext&) {
  auto read = read_text_arg(command.path);
  if (!read) return fail(read.error());
  json actions;
  try {
    actions = json::parse(*read);
  } catch (const json::parse_error& e) {
    return fail(e.what());
  }
  auto text = graph_recipe::actions_to_recipe(actions);
  if (!text) return fail(text.error());
  project::print_text(*text);
  return {};
}

orv::Status handle(const recipe_cmd::Check& command, DispatchContext&) {
  auto artifact = read_text_arg(command.artifact);
  if (!artifact) return fail(artifact.error());
  auto out = recipe::run_check(recipe::CheckRequest{.rule = command.rule,
                                                    .artifact = std::move(*artifact),
                                                    .source = command.source,
                                                    .judge = command.judge});
  if (!out) return fail(out.error());
  project::print_text(*out);
  return {};
}

orv::Status handle(const recipe_cmd::Note& command, DispatchContext& context) {
  auto text = read_text_arg(command.text);
  if (!text) return fail(text.error());
  std::optional<graph_run_note::RunCounts> counts;
  if (command.counts) counts = graph_run_note::parse_counts(*command.counts);
  auto outcome = graph_run_note::record_run_note(context.root.path / ".orv" / "workspace",
                                                 command.skill, *text, counts);
  if (!outcome) return fail(outcome.error());
  project::print_text(graph_run_note::outcome_text(*outcome));
  return {};
}

orv::Status handle(const Recipe& command, DispatchContext& context) {
  return command.command.visit([&](const auto& sub) -> Status { return handle(sub, context); });
}

}  // namespace orv::cli::cmd
