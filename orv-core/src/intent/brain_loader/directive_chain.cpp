// The query's directive chain: resolve a directive into intent matches, run
// them one after another into the query's state, and follow the first
// directive a fan returns, within a budget of nine directives.
#include "brain_loader/directive_chain.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>

#include "brain_loader/query_completion.h"
#include "brain_loader/readers.h"
#include "project/output.h"
#include "util/text.h"

namespace orv::brain_loader {
namespace {

// Directives a query may take, counting the one that is dropped: nine run.
constexpr int kChainBudget = 10;

void warn_line(std::string_view text) { project::print_error_text(fmt::format("{}\n", text)); }

void say(const ChoiceInput& input, std::string_view text) {
  if (input.out) {
    *input.out << text;
    input.out->flush();
    return;
  }
  project::print_text(text);
  project::flush_stdout();
}

std::uint64_t whole_ms(double ms) {
  if (std::isnan(ms) || ms <= 0.0) return 0;
  if (ms >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

// One line from `fd` without its line end; none at the end of input before
// any byte.
Result<std::optional<std::string>> read_line(int fd) {
  std::string line;
  for (;;) {
    char c = 0;
    const auto got = ::read(fd, &c, 1);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("read the orchestration choice: {}", std::strerror(errno)));
    }
    if (got == 0) {
      if (line.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::move(line));
    }
    if (c == '\n') return std::optional<std::string>(std::move(line));
    line += c;
  }
}

// 1..count from the user's line ("2", " +2 "), else none.
std::optional<std::size_t> chosen_number(std::string_view line, std::size_t count) {
  auto text = util::trim(line);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (number < 1 || number > count) return std::nullopt;
  return static_cast<std::size_t>(number);
}

// The first match of an intent text that a tool's answer named. Read-only:
// an answer cannot add or remove intent mappings through the matcher.
Result<std::optional<IntentMatch>> first_match(BrainLoader& loader, std::string_view intent) {
  auto matches = loader.handle_intent_command(intent, /*read_only=*/true);
  if (!matches) return std::unexpected(std::move(matches.error()));
  if (matches->empty()) return std::optional<IntentMatch>();
  return std::optional<IntentMatch>(std::move(matches->front()));
}

Result<ResolvedBranches> single_branch(BrainLoader& loader,
                                       const std::optional<std::string>& intent) {
  ResolvedBranches resolved;
  if (!intent) return resolved;
  auto match = first_match(loader, *intent);
  if (!match) return std::unexpected(std::move(match.error()));
  if (*match) {
    resolved.branches.push_back(std::move(**match));
    resolved.requested = 1;
  }
  return resolved;
}

Result<ResolvedBranches> resolve_fan(BrainLoader& loader, const OrchestrationDirective& directive,
                                     std::string_view what) {
  if (!directive.options) {
    auto resolved = single_branch(loader, directive.next_intent);
    if (resolved && resolved->branches.empty() && directive.next_intent) resolved->requested = 1;
    return resolved;
  }
  ResolvedBranches resolved;
  resolved.requested = directive.options->size();
  for (const auto& option : *directive.options) {
    auto match = first_match(loader, option.intent);
    if (!match) {
      warn_line(fmt::format("[Orchestration] {} {} failed to resolve: {}", what, option.intent,
                            match.error().chain()));
    } else if (!*match) {
      warn_line(what == "parallel branch"
                    ? fmt::format("[Orchestration] parallel branch {} matched no tool — recorded, "
                                  "not silently skipped",
                                  option.intent)
                    : fmt::format("[Orchestration] {} {} matched no tool", what, option.intent));
    } else {
      resolved.branches.push_back(std::move(**match));
    }
  }
  return resolved;
}

Result<ResolvedBranches> resolve(BrainLoader& loader, const OrchestrationDirective& directive,
                                 const ChoiceInput& input) {
  switch (directive.execution_type) {
    case OrchestrationMode::Immediate:
      if (directive.next_intent)
        debug_note(
            fmt::format("🚀 [Orchestration] Immediate execution: {}", *directive.next_intent));
      return single_branch(loader, directive.next_intent);
    case OrchestrationMode::Conditional:
      if (directive.user_choice_required)
        return choose_orchestration_option(loader, directive, input);
      // "conditions" are kept but decide nothing: the next intent runs.
      return single_branch(loader, directive.next_intent);
    case OrchestrationMode::Parallel:
      return resolve_parallel_branches(loader, directive);
    case OrchestrationMode::Sequential:
      return resolve_sequential_steps(loader, directive);
  }
  return ResolvedBranches{};
}

void refuse(QueryRun& run, const Error& error) {
  warn_line(fmt::format("[Orchestration] directive rejected: {}", error.chain()));
  run.last_error = error.chain();
}

}  // namespace

std::optional<OrchestrationDirective> record_outcome(QueryRun& run, IntentOutcome outcome,
                                                     bool clean) {
  ToolExecution record;
  record.server_name = outcome.server;
  record.tool_name = outcome.tool;
  record.parameters = nlohmann::json::object();
  record.result = outcome.result;
  record.execution_time_ms = whole_ms(outcome.duration_ms);
  record.success = true;
  run.executions.push_back(std::move(record));
  run.outputs.push_back(format_intent_result(outcome, clean));
  auto directive = outcome.directive;
  add_result(*run.context, std::move(outcome));
  return directive;
}

Result<ResolvedBranches> resolve_parallel_branches(BrainLoader& loader,
                                                   const OrchestrationDirective& directive) {
  return resolve_fan(loader, directive, "parallel branch");
}

Result<ResolvedBranches> resolve_sequential_steps(BrainLoader& loader,
                                                  const OrchestrationDirective& directive) {
  return resolve_fan(loader, directive, "sequential step");
}

Result<ResolvedBranches> choose_orchestration_option(BrainLoader& loader,
                                                     const OrchestrationDirective& directive,
                                                     const ChoiceInput& input) {
  if (!directive.options) return ResolvedBranches{};
  const auto& options = *directive.options;
  std::string menu = "🎯 **Orchestration Options:**\n";
  for (std::size_t i = 0; i < options.size(); ++i)
    menu += fmt::format("{}. {}\n", i + 1, options[i].label);
  menu += fmt::format("Your choice (1-{})?\n", options.size());
  say(input, menu);

  std::optional<std::size_t> number;
  // Only a person at a terminal can answer; a worker, a daemon or a pipe
  // takes the invalid-choice path at once instead of waiting on a prompt.
  if (input.is_terminal.value_or(::isatty(input.fd) == 1)) {
    auto line = read_line(input.fd);
    if (!line) return std::unexpected(std::move(line.error()));
    if (*line) number = chosen_number(**line, options.size());
  }
  if (!number) {
    say(input, "❌ Invalid choice, continuing without orchestration.\n");
    return ResolvedBranches{};
  }
  return single_branch(loader, options[*number - 1].intent);
}

void run_directive_chain(BrainLoader& loader, OrchestrationDirective first, std::string_view query,
                         bool clean, QueryRun& run, const ChoiceInput& input) {
  debug_note(
      fmt::format("🎯 [Orchestration] Found directive: {}", mode_shown(first.execution_type)));
  std::optional<OrchestrationDirective> pending = std::move(first);
  int budget = kChainBudget;
  while (pending) {
    const OrchestrationDirective directive = std::move(*pending);
    pending.reset();
    if (--budget == 0) return;

    const bool fan = directive.execution_type == OrchestrationMode::Parallel ||
                     directive.execution_type == OrchestrationMode::Sequential;
    if (fan && directive.options && directive.next_intent) {
      refuse(run,
             Error(fmt::format(
                 "orchestration directive sets BOTH `options` and `next_intent` under {} — they "
                 "are alternatives (next_intent is single-branch shorthand). Pick one.",
                 mode_shown(directive.execution_type))));
      return;
    }
    auto resolved = resolve(loader, directive, input);
    if (!resolved) {
      refuse(run, resolved.error());
      return;
    }
    if (resolved->branches.empty()) return;

    std::size_t executed = 0;
    std::size_t not_taken = 0;
    std::optional<OrchestrationDirective> follow_on;
    std::optional<std::string> first_error;
    for (const auto& branch : resolved->branches) {
      auto outcome = loader.run_intent(branch.tool_parameters, branch.server_name, branch.tool_name,
                                       query, run.context, clean, /*from_directive=*/true);
      if (!outcome) {
        warn_line(fmt::format("[Orchestration] branch {}::{} failed: {}", branch.server_name,
                              branch.tool_name, outcome.error().message()));
        if (!first_error) first_error = outcome.error().message();
        continue;
      }
      ++executed;
      if (auto next = record_outcome(run, std::move(*outcome), clean)) {
        if (!follow_on)
          follow_on = std::move(next);
        else
          ++not_taken;
      }
    }

    const std::size_t requested = resolved->requested;
    if (requested > 1 || executed != requested) {
      warn_line(fmt::format(
          "[Orchestration] fan: {}/{} branch(es) executed{}", executed, requested,
          not_taken > 0
              ? fmt::format(" ({} follow-on directive(s) not taken — one chain per fan)", not_taken)
              : std::string()));
      run.outputs.push_back(executed == requested
                                ? fmt::format("\n_Fan: {}/{} branches ran._\n", executed, requested)
                                : fmt::format("\n_Fan: {}/{} branches ran — {} did not._\n",
                                              executed, requested, requested - executed));
    }
    if (executed == 0) {
      if (first_error) run.last_error = std::move(first_error);
      return;
    }
    pending = std::move(follow_on);
  }
}

}  // namespace orv::brain_loader
