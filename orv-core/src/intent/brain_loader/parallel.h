// Several guarded tool calls of one sentence at once: the tools of one
// execution phase (intent_call) and the branches of an orchestration fan
// (fan_branch_call). Each call builds its own loader over the caller's
// database and parameter engine, so the calls of a batch share the engine,
// its rules and its lock, the pool and the sentence's context, and nothing
// else.
//
// A batch runs each call on a thread of its own (the calls block on their
// servers' answers) and hands the outcomes back in input order, whatever
// the order in which they finish. A failing call never fails the batch: its
// error is carried in its outcome.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brain_loader/loader.h"
#include "brain_loader/records.h"
#include "util/error.h"
#include "util/json_instances.h"

namespace orv::brain_loader {

// One call of a batch; each call owns its copy.
struct CallInput {
  std::string server_name;
  std::string tool_name;
  std::string query;
  // The stored arguments of the intent mapping or branch (JSON text).
  std::optional<std::string> stored_arguments;
  std::shared_ptr<db::Database> db;
  SharedEnginePtr engine;
  ExecutionContextPtr context;
  bool json_mode = false;
  // As BrainLoader::new_for_branch takes them: empty / null are the
  // defaults there.
  std::filesystem::path project_root;
  std::shared_ptr<connection_pool::ConnectionPool> pool;
};

// What the intent stage's call hands back.
struct IntentCallOutcome {
  std::string server_name;
  std::string tool_name;
  // The arguments the call used; an empty object when it failed.
  nlohmann::json parameters = nlohmann::json::object();
  Result<nlohmann::json> result = nlohmann::json();
  std::chrono::nanoseconds elapsed{0};
};

// What an orchestration branch hands back: its record and display text, or
// its error.
struct FanBranchOutcome {
  std::string server_name;
  std::string tool_name;
  Result<std::pair<ToolExecution, std::string>> outcome = std::unexpected(Error("not run"));
};

// The loader of one call: BrainLoader::new_for_branch.
std::shared_ptr<BrainLoader> with_shared_engine(std::shared_ptr<db::Database> db, SharedEnginePtr engine,
                                                std::filesystem::path project_root = {},
                                                std::shared_ptr<connection_pool::ConnectionPool> pool = nullptr);

// The intent stage's call (a DEBUG line "🔧 About to execute {}::{}" first).
IntentCallOutcome intent_call(CallInput input);
// One orchestration branch: the display text is the result's text, else
// "Result: " and the result as compact JSON; the record has
// execution_time_ms 0 and success true.
FanBranchOutcome fan_branch_call(CallInput input);

// Calls started together; wait() hands back their outcomes in the order
// they were started. Dropping a batch waits for its calls.
template <typename T>
class Batch {
 public:
  explicit Batch(std::vector<std::function<T()>> calls) {
    running_.reserve(calls.size());
    for (auto& call : calls) running_.push_back(std::async(std::launch::async, std::move(call)));
  }
  Batch(Batch&&) noexcept = default;
  Batch& operator=(Batch&&) noexcept = default;

  std::vector<T> wait() {
    std::vector<T> outcomes;
    outcomes.reserve(running_.size());
    for (auto& call : running_) outcomes.push_back(call.get());
    running_.clear();
    return outcomes;
  }

 private:
  std::vector<std::future<T>> running_;
};

// The tools of one phase, all at once.
std::vector<IntentCallOutcome> run_intent_calls(std::vector<CallInput> inputs);

// The branches of one fan: run_orchestration starts them all,
// run_parallel_branches waits for them.
Batch<FanBranchOutcome> run_orchestration(std::vector<CallInput> inputs);
std::vector<FanBranchOutcome> run_parallel_branches(Batch<FanBranchOutcome> batch);

}  // namespace orv::brain_loader
