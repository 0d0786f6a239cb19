// `service start --stack` and `service stop --stack`: the processes of one
// composition started in their declared order, every child carrying the
// stack's name in ORV_STACK, and stopped in reverse. Names this command does
// not run are left to the owner that processes.toml records for them.
#include "service_control/stacks.h"

#include <fmt/format.h>

#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include "process_registry/process_registry.h"
#include "project/gateway_port.h"
#include "project/output.h"
#include "service_control/service.h"
#include "service_control/surfaces.h"
#include "stack_registry/validate.h"
#include "util/env.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;

std::string joined(const auto& names, std::string_view separator) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += separator;
    out += n;
  }
  return out;
}

// The owner processes.toml records for `name`, for the processes this
// command leaves alone.
std::string owner_of(const std::optional<process_registry::Registry>& registry,
                     std::string_view name) {
  if (registry) {
    for (const auto& p : registry->process)
      if (p.name == name) return p.owner;
  }
  return "(not in processes.toml)";
}

bool is_surface(std::string_view name) { return name == "brain-console" || name == "orv-one"; }

// Starts one process of the stack; an error is this step's failure.
Status start_one(const fs::path& root, const std::string& name, bool no_browser,
                 const ExtraEnv& env, const std::optional<process_registry::Registry>& registry) {
  if (is_surface(name)) {
    start_aux_surfaces(root, project::gateway_web_port(root), name, env);
    return {};
  }
  if (name == "gateway") return start_gateway(root, no_browser, env);
  if (name == "daemon") {
    (void)run_migrate(root, env);  // a migration that fails leaves the daemon to say so
    return run_daemon_ensure(root, env);
  }
  if (name == "worker") return run_worker_start(root, env);
  project::print_line(fmt::format(
      "[service] \u26a0\ufe0f  `{}` is not started by `service` \u2014 start it with its owner: {}",
      name, owner_of(registry, name)));
  return {};
}

void stop_one(const fs::path& root, const std::string& name,
              const std::optional<process_registry::Registry>& registry) {
  if (is_surface(name)) {
    stop_aux_surfaces(root, name);
  } else if (name == "gateway") {
    stop_gateway(root);
  } else if (name == "daemon") {
    stop_daemon(root);
  } else if (name == "worker") {
    stop_worker(root);
  } else {
    project::print_line(fmt::format(
        "[service] \u26a0\ufe0f  `{}` is not stopped by `service` \u2014 its owner is: {}", name,
        owner_of(registry, name)));
  }
}

}  // namespace

Result<ResolvedStack> resolve_stack(const fs::path& project_root, std::string_view name) {
  auto registry = stack_registry::load(project_root);
  if (!registry) return fail(stack_registry::unusable_message(project_root));
  const auto found = registry->stacks.find(std::string(name));
  if (found == registry->stacks.end()) {
    return fail(fmt::format("no stack `{}` in stacks.toml \u2014 known: {}", name,
                            joined(registry->stacks | std::views::keys, ", ")));
  }
  ResolvedStack resolved{.name = std::string(name), .spec = found->second, .problems = {}};
  resolved.problems = stack_registry::validate(
      project_root, *registry,
      process_registry::declared_names(process_registry::load(project_root)));
  return resolved;
}

Status start_stack(const fs::path& project_root, std::string_view name, bool no_browser) {
  auto stack = resolve_stack(project_root, name);
  if (!stack) return fail(stack.error());
  if (!stack->problems.empty()) {
    std::string message = fmt::format(
        "stacks.toml disagrees with the registries it composes \u2014 not starting `{}`:", name);
    for (const auto& p : stack->problems) message += "\n  - " + p;
    return fail(std::move(message));
  }
  // The children carry the stack's name; this process's own environment
  // stays as it is.
  const ExtraEnv env{{.name = "ORV_STACK", .value = stack->name}};
  const auto& processes = stack->spec.processes;
  project::print_line(
      fmt::format("[service] starting stack `{}` (exec_world {}): {}", name, stack->spec.exec_world,
                  processes.empty() ? std::string("no processes") : joined(processes, " \u2192 ")));
  no_browser = no_browser || env::is_set("ORV_NO_OPEN_BROWSER");
  const auto registry = process_registry::load(project_root);

  std::optional<Error> first;
  for (const auto& process : processes) {
    project::flush_stdout();  // our lines before the children's
    auto step = start_one(project_root, process, no_browser, env, registry);
    if (step) continue;
    print_step_failure(process, step.error());
    if (!first) first = step.error();
  }
  project::flush_stdout();
  if (first) return fail(*first);
  return {};
}

Status stop_stack(const fs::path& project_root, std::string_view name) {
  auto stack = resolve_stack(project_root, name);
  if (!stack) return fail(stack.error());
  const auto reversed = stack->spec.processes | std::views::reverse;
  project::print_line(
      fmt::format("[service] stopping stack `{}`: {}", name, joined(reversed, " \u2192 ")));
  const auto registry = process_registry::load(project_root);
  for (const auto& process : reversed) {
    project::flush_stdout();
    stop_one(project_root, process, registry);
  }
  project::flush_stdout();
  return {};
}

}  // namespace orv::service
