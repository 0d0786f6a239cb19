// Rendering the process registry report; see report.h.
#include "process_registry/report.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "stack_registry/stack_registry.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::process_registry {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kDash = "\u2014";

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

// A null registry gives an empty list, the same answer as for a process that no stack lists.
// Optional membership counts like any other, since the flag is not passed on.
std::vector<std::string> declared_in(const stack_registry::Registry* stacks,
                                     std::string_view name) {
  std::vector<std::string> names;
  if (!stacks) return names;
  for (auto& [stack, optional] : stack_membership(*stacks, name)) names.push_back(std::move(stack));
  return names;
}

// The stack a running process was started in, looked up only when it was
// found through a pid that its pid file names. The outer optional tells
// whether the lookup applies at all.
std::optional<std::optional<std::string>> started_in(const fs::path& root, const ProcessSpec& spec,
                                                     ProcessState state) {
  if (state != ProcessState::Running || !spec.pid_file) return std::nullopt;
  // The pid file may have changed since the state was taken, so failing to read a pid here means
  // the lookup does not apply.
  const auto pid = read_pid_file(root, *spec.pid_file);
  if (!pid) return std::nullopt;
  // An empty inner value means the lookup ran but found no stack, which print_report shows as
  // "undeclared".
  return stack_of_process(*pid);
}

// The first source set wins, in the order pid file, socket, port: a process with both a pid file
// and a port shows only the pid file.
std::string how_found(const ProcessSpec& spec) {
  if (spec.pid_file) return *spec.pid_file;
  if (spec.socket) return *spec.socket;
  if (const auto port = effective_port(spec)) return fmt::format("127.0.0.1:{} answers", *port);
  return fmt::format("{} nothing to ask", kDash);
}

// The name column takes its width at run time. Widths are minimums: a longer value is not cut but
// pushes the later columns right.
std::string row(std::size_t width, std::string_view name, std::string_view kind,
                std::string_view state, std::string_view stack, std::string_view how) {
  return fmt::format("{:<{}}  {:<10}  {:<18}  {:<28}  {}\n", name, width, kind, state, stack, how);
}

}  // namespace

bool broken_agent_installed(const AgentSpec& agent) {
  if (agent.status != "broken") return false;
  // Only "~/" is expanded: a lone "~", "~" and a backslash, or "~user" are
  // taken as written.
  fs::path path;
  if (std::string_view plist = agent.plist; plist.starts_with("~/")) {
    const auto home = env::get("HOME");
    if (!home) return false;
    // Both characters of "~/" are dropped because appending a path that starts with a slash would
    // replace the home directory. With HOME at /h, "~/a.plist" becomes /h/a.plist.
    path = fs::path(*home) / fs::path(plist.substr(2));
  } else {
    path = fs::path(agent.plist);
  }
  std::error_code ec;
  // The error_code overload reports failure without throwing, and a path that cannot be checked
  // counts as not installed.
  return fs::exists(path, ec) && !ec;
}

// Builds the text in order: process table, broken agents that are installed, then a summary from a
// second pass over the processes. If the process registry does not load the result is an empty
// string, whereas a stack registry that does not load only leaves the processes without declared
// stacks.
std::string print_report(const fs::path& project_root) {
  const auto registry = load(project_root);
  if (!registry) return {};
  const auto stacks = stack_registry::load(project_root);
  const stack_registry::Registry* stacks_ptr = stacks ? &*stacks : nullptr;

  // Starts at the length of the heading "process", so the column fits its title even when names
  // are shorter.
  std::size_t width = 7;
  for (const auto& p : registry->process) width = std::max(width, util::utf8_length(p.name));

  std::string out = "\nprocesses (processes.toml)\n";
  out += row(width, "process", "kind", "state", "stack (running as \u00b7 declared in)",
             "how it is found");
  for (const ProcessSpec& spec : registry->process) {
    // Handled before the probe, so such a row shows no live state. Reading spec.os below relies on
    // outside_platform being true only when it is set.
    if (outside_platform(spec)) {
      out += row(width, spec.name, spec.kind, "not on this OS", kDash,
                 joined(*spec.os, "/") + " only");
      continue;
    }
    const ProcessState state = probe(project_root, spec);
    std::string stack = std::string(kDash);
    // The dash stays when the lookup does not apply. A process started in `work` and declared in
    // `work` and `lab` reads "work (in: work, lab)".
    if (const auto in = started_in(project_root, spec, state)) stack = in->value_or("undeclared");
    const auto names = declared_in(stacks_ptr, spec.name);
    stack += names.empty() ? " (in no stack)" : " (in: " + joined(names, ", ") + ")";
    out += row(width, spec.name, spec.kind, state_word(state), stack, how_found(spec));
  }

  // The pointers refer into registry->agent, which must not be changed while this list is in use.
  std::vector<const AgentSpec*> broken;
  for (const AgentSpec& agent : registry->agent) {
    if (broken_agent_installed(agent)) broken.push_back(&agent);
  }
  if (!broken.empty()) {
    out += "\nlaunchd agents (a separate lifecycle \u2014 nothing reconciles it):\n";
    for (const AgentSpec* agent : broken) {
      out += fmt::format("  ! {} \u2014 {}\n", agent->name, agent->note.value_or(""));
    }
  }

  std::vector<std::string> not_running, unseen;
  for (const ProcessSpec& spec : registry->process) {
    // States are probed afresh, so the summary describes a slightly later moment than the table.
    const ProcessState state = probe(project_root, spec);
    if (is_red(state)) not_running.push_back(spec.name);
    if (state == ProcessState::Untracked) unseen.push_back(spec.name);
  }
  if (!not_running.empty()) out += "\n! not running: " + joined(not_running, ", ") + "\n";
  if (!unseen.empty()) {
    out += "\n? cannot be seen (no pid file, no socket \u2014 state unknown, not bad): " +
           joined(unseen, ", ") + "\n";
  }
  // Broken agents do not hold this line back; it depends on the processes alone and also appears
  // when none are declared.
  if (not_running.empty() && unseen.empty()) out += "\nEvery declared process is accounted for.\n";
  return out;
}

nlohmann::json report_row_json(const fs::path& project_root, const ProcessSpec& spec,
                               const stack_registry::Registry* stacks) {
  const ProcessState state = probe(project_root, spec);
  nlohmann::json stack = nullptr;
  // Tests the outer optional, then the inner one. A lookup that does not apply and one that finds
  // no stack both leave null, a difference the text table does show.
  if (const auto in = started_in(project_root, spec, state); in && *in) stack = **in;
  return nlohmann::json{{"declared_in", declared_in(stacks, spec.name)},
                        {"kind", spec.kind},
                        {"name", spec.name},
                        {"problem", is_problem(state)},
                        {"red", is_red(state)},
                        {"stack", std::move(stack)},
                        {"state", std::string(state_word(state))}};
}

nlohmann::json report_json(const fs::path& project_root, const Registry& registry) {
  const auto stacks = stack_registry::load(project_root);
  // Created as an array so that a registry without processes gives [] and not null. Unlike the
  // table, every process gets a probed row, whatever its platform.
  nlohmann::json rows = nlohmann::json::array();
  for (const ProcessSpec& spec : registry.process) {
    rows.push_back(report_row_json(project_root, spec, stacks ? &*stacks : nullptr));
  }
  return nlohmann::json{{"process", std::move(rows)}};
}

}  // namespace orv::process_registry
