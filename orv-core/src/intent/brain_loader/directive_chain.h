// The query's directive chain: the directive that the primary intent's
// answer carried is turned into intent matches (immediate, a choice put to
// the user, or a fan of branches), the branches run one after another, and
// a directive one of them returns continues the chain, at most nine
// directives in one query. Everything produced goes into the query's own
// state (QueryRun), which the query's completion then composes.
//
// Runs on the query's thread; the user prompt blocks it until a line
// arrives. Not thread-safe: one chain per query, the QueryRun its own.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brain_loader/loader.h"
#include "brain_loader/orchestration.h"
#include "brain_loader/records.h"
#include "util/error.h"

namespace orv::brain_loader {

// What one query has produced so far; the chain appends to it. `context`
// must not be null; it is changed only between tool calls.
struct QueryRun {
  std::shared_ptr<ExecutionContext> context = std::make_shared<ExecutionContext>();
  std::vector<std::string> outputs;       // result sections, in order
  std::vector<ToolExecution> executions;  // every tool call, in order
  std::optional<std::string> last_error;  // the last failed tool stage
};

// Files one successful outcome as the query does: its execution record
// (empty parameters, success), its result section, then the outcome into
// the context. Returns a copy of the outcome's directive.
std::optional<OrchestrationDirective> record_outcome(QueryRun& run, IntentOutcome outcome,
                                                     bool clean);

// Where the user's choice of a conditional directive comes from. The line
// is read from `fd` only when it is a terminal (`is_terminal`, when unset:
// isatty(fd)); otherwise the choice is invalid at once, so no server waits
// on a prompt. The menu and the invalid-choice line go to `out` (null:
// standard output).
struct ChoiceInput {
  int fd = 0;
  std::optional<bool> is_terminal;
  std::ostream* out = nullptr;
};

// The branches a directive resolved to, and how many it asked for.
struct ResolvedBranches {
  std::vector<IntentMatch> branches;
  std::size_t requested = 0;
};

// Parallel and sequential directives: each option's intent (or the single
// "next_intent" when there are no options) through the intent matcher,
// first match each; an option that fails or matches nothing is reported on
// standard error and gets no branch. The error is the matcher's on
// "next_intent". The two differ only in their log lines.
Result<ResolvedBranches> resolve_parallel_branches(BrainLoader& loader,
                                                   const OrchestrationDirective& directive);
Result<ResolvedBranches> resolve_sequential_steps(BrainLoader& loader,
                                                  const OrchestrationDirective& directive);

// Puts the options on `input.out` and reads the user's number; the chosen
// option's intent through the matcher. No branches for an invalid choice;
// the error is a read error's or the matcher's.
Result<ResolvedBranches> choose_orchestration_option(BrainLoader& loader,
                                                     const OrchestrationDirective& directive,
                                                     const ChoiceInput& input = {});

// The chain, entered with the primary run's directive (it writes the
// "Found directive" debug line itself). `query` is the
// user's sentence as the query runs it (each branch gets it; the intent
// text only chose the tool). A refused directive, a failed resolution and a
// fan where nothing ran end the chain with `run.last_error`; the chain
// itself never fails. Every intent it starts runs as one a directive asked
// for, so a mutating tool is held even after a "/" sentence.
void run_directive_chain(BrainLoader& loader, OrchestrationDirective first, std::string_view query,
                         bool clean, QueryRun& run, const ChoiceInput& input = {});

}  // namespace orv::brain_loader
