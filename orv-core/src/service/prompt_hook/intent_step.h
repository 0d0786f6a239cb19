// The prompt hook's intent step: when the keyword intent signal allows it,
// the prompt is auto-routed to the worker's BrainLoader and its real tool
// output injected (from the intent result cache for a retry within 5 s);
// otherwise the signal is injected as advice and the LLM router may add a
// suggestion, a lens or a routed tool run (only for a target among the
// signal's "server::tool" names). Every wait is capped by what is left of
// the handler's budget; work whose wait ended is abandoned, never
// cancelled. Every failure is absorbed into a DEBUG line, a recorded label
// and the fallback text.
//
// The signal, the worker run and the router reach the world through
// IntentSeams, so tests feed hand-made signals, outputs and decisions.
// Thread-safe: run_intent_step may run for many prompts at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prompt_hook/hook_host.h"
#include "intent_signal/intent_signal.h"
#include "router_llm/decision.h"
#include "prompt_hook/worker_bridge.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::prompt_hook {

// What the hook hands the step.
struct IntentStepInput {
  // The cleaned prompt (never empty: the hook skips the step for an empty one).
  std::string cleaned;
  // The hook's `guest`, or is_guest_turn of the hook's `prompt`.
  bool guest = false;
  // is_not_user_input of the cleaned prompt.
  bool not_user_input = false;
  // The hook's scope ("workbench:skill-console:…" skips the step).
  std::string scope;
  // The hook's `source`; "claude-code" when the hook gave none.
  std::string source = "claude-code";
  // The project folder that holds `.orv`.
  std::filesystem::path root;
  // orv-core.db; without it the step ends silently.
  std::shared_ptr<db::Database> core_db;
  // The intent result cache (HookStores); null: no cache.
  std::shared_ptr<IntentSignalCache> cache;
  // When the handler started, and its budget: "remaining" is budget less
  // the whole milliseconds elapsed since `start`, never below zero.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::milliseconds budget{2500};
  // The host's blocking pool, for the router's calls and the record writes.
  PostBlocking post;
};

struct IntentSeams {
  // The keyword signal (intent_signal::check_intent_signal); may throw.
  std::function<std::optional<intent_signal::IntentSignal>(db::Database&, std::string_view prompt,
                                                           std::string_view source)>
      signal;
  // Starts the detached intent task (start_intent_signal_task): the
  // worker's BrainLoader run of `input.query`, a usable output cached under
  // `key`, the outcome sent on the returned future (a broken promise is a
  // closed channel).
  std::function<std::future<IntentOutcome>(BridgeInput input, std::string key,
                                           std::shared_ptr<IntentSignalCache> cache)>
      start_intent_task;
  // The LLM router's decision (run on the blocking pool); may throw.
  std::function<Result<router_llm::RouterDecision>(db::Database&, std::string_view cleaned,
                                                   std::vector<intent_signal::IntentMatch> matches)>
      route;
  // The router's tool run on the worker (router_exec_via_worker, run
  // on the blocking pool); may throw.
  std::function<Result<worker::WorkerReply>(const BridgeInput& input)> router_exec;
  // Where the DEBUG lines go (only called while DEBUG is set); standard
  // error when unset.
  std::function<void(const std::string& line)> debug_log;
  // Runs a record write off the hook's thread (the input's pool when
  // unset); tests run it in place.
  std::function<void(std::function<void()>)> run_record;
  // The clock the handler's budget is measured on (the steady clock when
  // unset).
  std::function<std::chrono::steady_clock::time_point()> now;
};

// The production seams: the keyword signal (check_intent_signal, with the
// default embedding model for its semantic floor), the worker
// bridges (starting the worker through `ensure`), and the LLM router
// (router_llm::route_with_context) offered the signal's matches as
// "server::tool" names.
IntentSeams production_intent_seams(EnsureWorker ensure);

// The text the step adds to the hook's context (possibly empty).
std::string run_intent_step(const IntentStepInput& input, const IntentSeams& seams);

}  // namespace orv::prompt_hook
