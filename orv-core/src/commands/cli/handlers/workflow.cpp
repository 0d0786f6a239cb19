// Handler of `workflow show` and `workflow run`: the single-phase menu a
// loaded skill left in the project's workspace, shown, or one of its options
// run by key through the workflow runner.
#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

#include "cli/commands/routing.h"
#include "cli/dispatch.h"
#include "connection_pool/pool.h"
#include "db/database.h"
#include "project/output.h"
#include "workflow/workflow.h"
#include "workflow_run/runner.h"

namespace orv::cli::cmd {

namespace {

namespace wf = ::orv::workflow;

// Reading the state never fails the command: every outcome is a line.
Status show(const std::filesystem::path& root) {
  auto loaded = wf::load_workflow_state(root);
  if (!loaded) {
    project::print_line(fmt::format("Error loading workflow state: {}", loaded.error().chain()));
    return {};
  }
  if (!*loaded) {
    project::print_line("No active workflow. Run a skill with AGENT_ACTIONS first.");
    return {};
  }
  const wf::WorkflowState& state = **loaded;
  std::string text = fmt::format("Workflow: {} (topic: {})\n", state.skill_name, state.topic);
  for (const auto& [key, option] : state.options)
    text += fmt::format("  {}. {} ({} steps)\n", key, option.label, option.steps.size());
  project::print_text(text);
  return {};
}

// The run's variables, later sources replacing earlier ones: the topic, the
// option's own vars, then each "name=value" given, split at its first "="
// (an entry without one is passed over).
wf::Variables run_variables(const workflow_cmd::Run& command, const wf::WorkflowState& state,
                            const wf::WorkflowOption& option) {
  wf::Variables variables{{"TOPIC", command.topic.value_or(state.topic)}};
  for (const auto& [name, value] : option.vars) variables[name] = value;
  for (const std::string& entry : command.var) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos) continue;
    variables[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return variables;
}

Status run(const workflow_cmd::Run& command, DispatchContext& context) {
  const std::filesystem::path& root = context.root.path;
  auto loaded = wf::load_workflow_state(root);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return fail("No active workflow. Run a skill first.");
  const wf::WorkflowState& state = **loaded;

  const auto chosen = state.options.find(command.option);
  if (chosen == state.options.end()) {
    std::string keys;
    for (const auto& [key, option] : state.options) keys += (keys.empty() ? "" : ", ") + key;
    return fail(fmt::format("Option {} not found. Available: {}", command.option, keys));
  }
  wf::Variables variables = run_variables(command, state, chosen->second);

  // The process's pool serves this one run and goes when the command ends.
  auto pool = context.pool ? context.pool : connection_pool::ConnectionPool::new_(context.core_db);
  const auto results = wf::run_workflow(*context.core_db, *pool, chosen->second, variables);
  project::print_line(wf::render_step_result(results));

  // Failed steps are the runner's report, not the command's: the state goes
  // when asked, whatever the run did.
  if (command.clean) wf::clear_workflow_state(root);
  return {};
}

}  // namespace

orv::Status handle(const Workflow& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return command.command.visit([&](const auto& c) -> Status {
    using T = std::decay_t<decltype(c)>;
    if constexpr (std::is_same_v<T, workflow_cmd::Show>)
      return show(context.root.path);
    else
      return run(c, context);
  });
}

}  // namespace orv::cli::cmd
