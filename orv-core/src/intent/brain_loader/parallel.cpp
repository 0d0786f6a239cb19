// The two bodies of a parallel tool call and the batches that run them.
#include "brain_loader/parallel.h"

#include <fmt/format.h>

#include "project/output.h"
#include "util/env.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;

// Runs tool calls side by side, each through a loader built for that call alone around the
// caller's engine. Inputs become closures that own their data; constructing a batch starts them
// and waiting collects their outcomes. Both call bodies go through the same guarded run and differ
// in what they keep: one measures the time and passes on the raw result, the other builds a record
// and a display text.
Result<CallOutcome> run_guarded(const CallInput& input) {
  auto loader = with_shared_engine(input.db, input.engine, input.project_root, input.pool);
  return loader->execute_tool_call(input.server_name, input.tool_name, input.query, input.stored_arguments,
                                   input.context, input.json_mode);
}

template <typename T, typename Body>
std::vector<std::function<T()>> calls_of(std::vector<CallInput> inputs, Body body) {
  std::vector<std::function<T()>> calls;
  calls.reserve(inputs.size());
  // The closure is mutable because it moves its stored input into the body, so each may be invoked
  // only once.
  for (auto& input : inputs)
    calls.push_back([body, input = std::move(input)]() mutable { return body(std::move(input)); });
  return calls;
}

}  // namespace

std::shared_ptr<BrainLoader> with_shared_engine(std::shared_ptr<db::Database> db, SharedEnginePtr engine,
                                                std::filesystem::path project_root,
                                                std::shared_ptr<connection_pool::ConnectionPool> pool) {
  return BrainLoader::new_for_branch(std::move(db), std::move(engine), std::move(project_root), std::move(pool));
}

IntentCallOutcome intent_call(CallInput input) {
  // The names are copied first so that a failed call can still be identified; the other members
  // start at their defaults.
  IntentCallOutcome outcome{input.server_name, input.tool_name};
  const auto start = std::chrono::steady_clock::now();
  if (env::get("DEBUG"))
    project::print_error_text(fmt::format("🔧 About to execute {}::{}\n", input.server_name, input.tool_name));
  auto called = run_guarded(input);
  // Taken before the result is unpacked; the span covers building the loader as well as the call.
  outcome.elapsed = std::chrono::steady_clock::now() - start;
  if (called) {
    // The pair holds the result first and the arguments used second.
    outcome.parameters = std::move(called->second);
    outcome.result = std::move(called->first);
  } else {
    outcome.result = std::unexpected(std::move(called.error()));
  }
  return outcome;
}

FanBranchOutcome fan_branch_call(CallInput input) {
  FanBranchOutcome outcome{input.server_name, input.tool_name};
  auto called = run_guarded(input);
  if (!called) {
    outcome.outcome = std::unexpected(std::move(called.error()));
    return outcome;
  }
  auto& [result, arguments] = *called;
  // Invalid UTF-8 is replaced in the fallback text, since the default dump would throw on it. A
  // result {"n":1} without a text of its own shows as Result: {"n":1}.
  std::string text;
  if (auto own = tool_result_text(result))
    text = std::move(*own);
  else
    text = fmt::format("Result: {}", result.dump(-1, ' ', false, json::error_handler_t::replace));
  ToolExecution record;
  record.server_name = input.server_name;
  record.tool_name = input.tool_name;
  record.parameters = std::move(arguments);
  record.result = result;
  record.execution_time_ms = 0;
  record.success = true;
  outcome.outcome = std::pair{std::move(record), std::move(text)};
  return outcome;
}

// Starts and waits in one expression, so the caller blocks until the slowest call has finished.
std::vector<IntentCallOutcome> run_intent_calls(std::vector<CallInput> inputs) {
  return Batch<IntentCallOutcome>(calls_of<IntentCallOutcome>(std::move(inputs), intent_call)).wait();
}

// Returns once the threads are started, leaving the caller free until it waits on the batch.
Batch<FanBranchOutcome> run_orchestration(std::vector<CallInput> inputs) {
  return Batch<FanBranchOutcome>(calls_of<FanBranchOutcome>(std::move(inputs), fan_branch_call));
}

// Takes the batch by value; its futures cannot be copied, so the caller has to move it in.
std::vector<FanBranchOutcome> run_parallel_branches(Batch<FanBranchOutcome> batch) { return batch.wait(); }

}  // namespace orv::brain_loader
