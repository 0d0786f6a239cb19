// The prompt hook's intent step.
#include "prompt_hook/intent_step.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "db/database.h"
#include "prompt_hook/intent_sections.h"
#include "prompt_hook/router_feedback.h"
#include "project/project_root.h"
#include "router_llm/route.h"
#include "util/env.h"
#include "util/exception_text.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::prompt_hook {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A cached worker output answers a retry of the same scan this long.
constexpr auto kCacheFresh = std::chrono::seconds(5);
// Below this much budget the inline wait is only a formality.
constexpr std::int64_t kNearlySpentMs = 300;
// The router's decision is only asked for with this much budget left.
constexpr std::int64_t kRouterMinMs = 1500;
// The router's tool run is only started with this much budget left.
constexpr std::int64_t kRouterExecMinMs = 300;
// The router is consulted only for signals between these confidences.
constexpr std::int32_t kRouterLowConfidence = 40;
// Both bounds are inclusive where advise() tests them: 40 and 94 are put to the router, 39 and 95
// are not.
constexpr std::int32_t kRouterHighConfidence = 94;

// Exit code 0 alone is not enough: output that is blank after trimming counts as no result, so no
// empty results section reaches the prompt.
bool usable(const worker::WorkerReply& reply) {
  return reply.code == 0 && !util::trim(reply.stdout_text).empty();
}

// A blocking job's value, or what it threw.
template <class T>
struct Ran {
  // Empty when the job threw or could not be posted; `crash` then holds the reason. A job that
  // returned an error Result still fills this, which is why callers check two levels.
  std::optional<T> value;
  std::string crash;
};

// Runs `job` on the host's blocking pool; the future is abandoned, not
// cancelled, when its wait ends.
template <class T, class Job>
std::future<Ran<T>> run_on_pool(const PostBlocking& post, Job job) {
  // Shared because two parties may settle it: the posted job, or this function when posting fails
  // after the job was moved away. It also keeps the result's state alive for a job that finishes
  // after its waiter has left.
  auto promise = std::make_shared<std::promise<Ran<T>>>();
  auto future = promise->get_future();
  auto run = [promise, job = std::move(job)]() mutable {
    Ran<T> ran;
    // Whatever the job throws is turned into text here, so nothing escapes into the pool's thread
    // and the promise is still fulfilled.
    try {
      ran.value.emplace(job());
    } catch (...) {
      ran.crash = util::exception_message(std::current_exception());
    }
    promise->set_value(std::move(ran));
  };
  Status posted = post ? post(std::move(run)) : fail("the prompt hook's host has no blocking pool");
  // A refused job will not fulfil the promise, so it is settled here and the caller sees the
  // reason at once instead of waiting out its budget.
  if (!posted) {
    Ran<T> ran;
    ran.crash = posted.error().chain();
    promise->set_value(std::move(ran));
  }
  // A future obtained from a std::promise does not block in its destructor, unlike one from
  // std::async; that is what lets a caller walk away after a timeout.
  return future;
}

// Lives for a single run_intent_step call and holds its input and seams by reference. Work handed
// to another thread may outlive it, so such jobs capture copies and the shared database pointer,
// never `this`.
class Step {
 public:
  Step(const IntentStepInput& in, const IntentSeams& seams) : in_(in), seams_(seams) {}

  std::string run();

 private:
  // A start time later than the clock's reading counts as zero elapsed, so the remaining budget
  // cannot exceed the full budget.
  std::int64_t elapsed_ms() const {
    const auto now = seams_.now ? seams_.now() : Clock::now();
    const auto e = std::chrono::duration_cast<milliseconds>(now - in_.start).count();
    return e < 0 ? 0 : e;
  }
  std::int64_t remaining_ms() const {
    const std::int64_t r = in_.budget.count() - elapsed_ms();
    return r < 0 ? 0 : r;
  }

  // The variable is tested here, not at the call sites, so callers build their line even when
  // nothing is printed.
  void debug(const std::string& line) const {
    if (!env::is_set("DEBUG")) return;
    if (seams_.debug_log) {
      seams_.debug_log(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }

  // Best effort: a refused post is ignored, and with neither run_record nor a pool the write is
  // dropped. The hook's answer does not depend on it.
  void off_thread(std::function<void()> write) const {
    if (seams_.run_record) {
      seams_.run_record(std::move(write));
    } else {
      if (in_.post) (void)in_.post(std::move(write));
    }
  }
  // Ties the outcome label to the scan through signal_.scan_window, so it may only be called once
  // run() has stored the signal.
  void record(std::string_view label) const {
    off_thread([db = in_.core_db, label = std::string(label), scan = signal_.scan_window] {
      (void)record_signal_outcome(*db, label, scan);
    });
  }
  // Callers pass nothing when the router's choice was carried out and a failure label otherwise.
  // The view is copied into an owned string because the write may run after the caller has
  // returned.
  void feedback(std::optional<std::string_view> correction) const {
    std::optional<std::string> owned;
    if (correction) owned.emplace(*correction);
    off_thread([db = in_.core_db, owned] { record_router_feedback_quietly(*db, owned); });
  }

  std::string rendered() const { return render_intent_signal(signal_, *in_.core_db); }

  // Whether `target` is one of the "server::tool" names the router was
  // offered (the signal's matches).
  bool offered(const std::optional<std::string>& target) const {
    if (!target) return false;
    // The comparison is exact: a match with server "srv" and tool "run" admits only "srv::run".
    // With no matches, no target is admitted.
    return std::ranges::any_of(signal_.matches, [&](const intent_signal::IntentMatch& m) {
      return *target == m.server_name + "::" + m.tool_name;
    });
  }

  std::optional<intent_signal::IntentSignal> guarded_signal() const;
  std::string auto_route();
  std::string advise();
  void execute_on_worker(const router_llm::RouterDecision& decision, std::string& out);

  const IntentStepInput& in_;
  const IntentSeams& seams_;
  intent_signal::IntentSignal signal_;
};

std::optional<intent_signal::IntentSignal> Step::guarded_signal() const {
  if (!seams_.signal) return std::nullopt;
  // A throwing signal reads as no signal; the hook carries on.
  try {
    return seams_.signal(*in_.core_db, in_.cleaned, in_.source);
  } catch (...) {
    return std::nullopt;
  }
}

// The skip conditions come first, so a guest turn, a harness frame or a Skill Console prompt never
// reaches the signal, the worker or the router. signal_ must be stored before auto_route() or
// advise() runs, as both read it.
std::string Step::run() {
  if (in_.guest) {
    debug("[intent-signal] skipped \u2014 a guest turn never auto-routes");
    return {};
  }
  if (in_.not_user_input) {
    debug("[intent-signal] skipped \u2014 prompt is a system/harness frame, not user input");
    return {};
  }
  if (in_.scope.starts_with("workbench:skill-console:")) {
    debug(
        fmt::format("[intent-signal] skipped \u2014 prompt is a Skill Console fire ({}), skill "
                    "owns tool selection",
                    in_.scope));
    return {};
  }
  if (!in_.core_db) return {};
  auto signal = guarded_signal();
  if (!signal) return {};
  signal_ = std::move(*signal);
  debug(fmt::format("[intent-signal] fire={} max_conf={} auto_route={} matches={}",
                    signal_.fire_signal, signal_.max_confidence, signal_.auto_route_eligible,
                    signal_.matches.size()));
  // An eligible signal takes the worker path and does not consult the router, even when the worker
  // fails. With the switch off, it falls back to advice.
  if (signal_.auto_route_eligible && intent_signal::auto_route_enabled()) return auto_route();
  return advise();
}

// Tries the cache, then a worker run with a bounded wait. Every path that yields no usable output
// returns the rendered signal instead, so the prompt still gets the advice.
std::string Step::auto_route() {
  if (in_.cache) {
    auto entry = in_.cache->lookup(signal_.scan_window);
    // The age is cut to whole seconds before comparing: 4.9 s reads as 4 and is a hit, 5.0 s is a
    // miss.
    if (entry && std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - entry->stored) <
                     kCacheFresh) {
      debug(fmt::format("[intent-signal] cache hit for scan_window='{}'", signal_.scan_window));
      record("cache_hit");
      return "### orv Tool Results (auto-routed, cached)\n"
             "> Intent matched \u2014 daemon returned cached BrainLoader output (same query within "
             "5s).\n\n" +
             entry->signal + "\n\n";
    }
  }

  const std::int64_t elapsed = elapsed_ms();
  const std::int64_t remaining = remaining_ms();
  // The smaller of the remaining budget and the configured timeout, but at least 1 ms. With a 2500
  // ms budget, 400 ms elapsed and the default 5000, the wait is 2100. The inner cap at INT64_MAX
  // keeps a huge configured value from turning negative in the cast.
  const std::int64_t wait = std::max<std::int64_t>(
      1, std::min<std::int64_t>(remaining, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                               intent_signal::timeout_ms(), INT64_MAX))));
  // Only logs; the task is still started, because its output can be cached under the scan window
  // and answer a retry.
  if (remaining < kNearlySpentMs)
    debug(fmt::format(
        "[intent-signal] handler budget nearly spent ({}ms elapsed) \u2014 not waiting inline; "
        "detached task will cache for the caller's retry",
        elapsed));

  if (!seams_.start_intent_task) return rendered();
  std::future<IntentOutcome> result =
      seams_.start_intent_task(BridgeInput{in_.root, in_.cleaned, static_cast<std::uint64_t>(wait)},
                               signal_.scan_window, in_.cache);
  // On expiry the future is dropped while the task goes on. It was given the key and the cache so
  // that it can store its output without this step.
  if (result.wait_for(milliseconds(wait)) == std::future_status::timeout) {
    debug(fmt::format(
        "[intent-signal] inline wait expired after {}ms (budget-capped; handler at {}ms) \u2014 "
        "detached task continues and will cache for the caller's retry",
        wait, elapsed));
    record("timeout");
    return rendered();
  }
  IntentOutcome outcome;
  try {
    outcome = result.get();
  } catch (const std::future_error& closed) {
    debug(fmt::format("[intent-signal] result channel dropped: {}", closed.what()));
    return rendered();
  }
  if (!outcome) {
    debug(fmt::format("[intent-signal] worker call failed: {}", outcome.error()));
    record("worker_error");
    return rendered();
  }
  if (!usable(*outcome)) {
    debug(fmt::format("[intent-signal] worker brain returned code={} stderr={}", outcome->code,
                      outcome->stderr_text));
    record("no_output");
    return rendered();
  }
  record("tools_executed");
  return "### orv Tool Results (auto-routed)\n"
         "> Intent matched \u2014 daemon called BrainLoader. Real tool output below.\n\n" +
         outcome->stdout_text + "\n\n";
}

// The rendered signal is the base of the answer and the router can only append to it, so each
// early return below still delivers the advice.
std::string Step::advise() {
  std::string out = rendered();
  if (!router_llm::enabled() || signal_.max_confidence < kRouterLowConfidence ||
      signal_.max_confidence > kRouterHighConfidence || !seams_.route)
    return out;
  // Measured afresh, since reading and rendering the signal have already used part of the budget.
  const std::int64_t remaining = remaining_ms();
  if (remaining < kRouterMinMs) {
    debug(fmt::format("[router] skipped \u2014 only {}ms of handler budget left", remaining));
    return out;
  }
  // The router may use all the budget that is left; timeout_ms() does not cap this wait as it does
  // the worker runs.
  const std::int64_t wait = std::max<std::int64_t>(1, remaining);
  auto decided = run_on_pool<Result<router_llm::RouterDecision>>(
      in_.post,
      [route = seams_.route, db = in_.core_db, cleaned = in_.cleaned, matches = signal_.matches] {
        return route(*db, cleaned, matches);
      });
  if (decided.wait_for(milliseconds(wait)) == std::future_status::timeout) {
    debug(fmt::format("[router] skipped \u2014 exceeded {}ms remaining budget", wait));
    return out;
  }
  Ran<Result<router_llm::RouterDecision>> ran = decided.get();
  if (!ran.value) {
    debug(fmt::format("[router] spawn_blocking join error: {}", ran.crash));
    return out;
  }
  // The outer check caught a throw or a failed post; this one catches an error that route() itself
  // returned.
  if (!*ran.value) {
    debug(fmt::format("[router] non-fatal route() error: {}", ran.value->error().chain()));
    return out;
  }
  const router_llm::RouterDecision& d = **ran.value;
  const std::string_view tier = router_llm::tier(d.confidence);
  debug(fmt::format("[router] action={} target={} conf={} tier={}",
                    router_llm::action_name(d.action),
                    d.target ? util::quoted(*d.target) : std::string("none"), d.confidence, tier));

  // An empty target string is treated like a missing one.
  const bool has_target = d.target && !d.target->empty();
  if (tier == "nudge") {
    if (has_target)
      out += fmt::format("\n> \U0001f4a1 **Suggested action:** `{}` (router conf {}) \u2014 {}\n\n",
                         *d.target, d.confidence, d.rationale);
    return out;
  }
  // Only the "execute" tier acts on the decision; a tier other than this and "nudge" leaves the
  // advice as it is.
  if (tier != "execute") return out;
  switch (d.action) {
    case router_llm::RouterAction::RenderLens: {
      // A lens needs both a type and a source URL; lacking either, nothing is appended and no
      // feedback is written.
      if (!has_target || !d.source_url || d.source_url->empty()) return out;
      auto args = util::parse_json(d.args_json);
      // Arguments that do not parse become a null payload, so the lens is still rendered.
      nlohmann::json lens = {{"payload", args ? *args : nlohmann::json()},
                             {"source_url", *d.source_url},
                             {"type", *d.target}};
      out += "### orv Lens (router-selected)\n";
      out += fmt::format("> Router picked **{}** for `{}` (conf {}). {}\n\n", *d.target,
                         *d.source_url, d.confidence, d.rationale);
      // The replace handler substitutes invalid UTF-8; the default handler would throw out of the
      // hook here.
      out += "```lens\n" + lens.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
             "\n```\n\n";
      feedback(std::nullopt);
      return out;
    }
    case router_llm::RouterAction::Intent:
    case router_llm::RouterAction::Skill:
    case router_llm::RouterAction::Tool:
      // The model may name a tool nobody offered it; running the prompt for
      // such a target would let an invention become an accepted route.
      if (!offered(d.target)) {
        debug(fmt::format("[router-exec] skipped \u2014 target {} is not an offered tool",
                          d.target ? util::quoted(*d.target) : std::string("none")));
        return out;
      }
      execute_on_worker(d, out);
      return out;
    case router_llm::RouterAction::LensAction:
    case router_llm::RouterAction::Chat:
      return out;
  }
  return out;
}

// Appends to `out` only after a usable reply, so a failure leaves the advice untouched. Failures
// of a started run are recorded as feedback; a run skipped for budget or for want of the seam
// records nothing.
void Step::execute_on_worker(const router_llm::RouterDecision& d, std::string& out) {
  // The router's call has spent budget since advise() last measured it: if it answered at 2300 of
  // 2500 ms, 200 remain and the run is skipped.
  const std::int64_t remaining = remaining_ms();
  if (remaining < kRouterExecMinMs) {
    debug(fmt::format("[router-exec] skipped \u2014 only {}ms budget left", remaining));
    return;
  }
  if (!seams_.router_exec) return;
  const std::int64_t timeout = std::max<std::int64_t>(
      1, std::min<std::int64_t>(remaining, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                               intent_signal::timeout_ms(), INT64_MAX))));
  auto ran_future = run_on_pool<Result<worker::WorkerReply>>(
      in_.post,
      [exec = seams_.router_exec,
       input = BridgeInput{in_.root, in_.cleaned, static_cast<std::uint64_t>(timeout)}] {
        return exec(input);
      });
  if (ran_future.wait_for(milliseconds(timeout)) == std::future_status::timeout) {
    debug(fmt::format("[router-exec] worker brain timeout after {}ms", timeout));
    feedback("worker_timeout");
    return;
  }
  Ran<Result<worker::WorkerReply>> ran = ran_future.get();
  if (!ran.value) {
    debug(fmt::format("[router-exec] spawn_blocking join error: {}", ran.crash));
    feedback("worker_join_error");
    return;
  }
  if (!*ran.value) {
    debug(fmt::format("[router-exec] worker socket call failed: {}", ran.value->error().chain()));
    feedback("worker_socket_error");
    return;
  }
  const worker::WorkerReply& reply = **ran.value;
  if (!usable(reply)) {
    debug(fmt::format("[router-exec] worker brain returned code={} stderr={}", reply.code,
                      reply.stderr_text));
    feedback("worker_nonzero_or_empty");
    return;
  }
  out += "### orv Tool Results (router auto-routed)\n";
  out += fmt::format("> Router LLM picked **{}** (conf {}). {}\n\n", d.target.value_or("?"),
                     d.confidence, d.rationale);
  out += reply.stdout_text + "\n\n";
  feedback(std::nullopt);
}

}  // namespace

// Leaves debug_log, run_record and now unset, so the step uses standard error, the input's pool
// and the steady clock.
IntentSeams production_intent_seams(EnsureWorker ensure) {
  IntentSeams seams;
  seams.signal = [](db::Database& db, std::string_view prompt, std::string_view source) {
    return intent_signal::check_intent_signal(db, prompt, source);
  };
  // Copied into both worker lambdas, which outlive this function.
  const BridgeSeams bridge = real_bridge_seams(std::move(ensure));
  seams.start_intent_task = [bridge](BridgeInput input, std::string key,
                                     std::shared_ptr<IntentSignalCache> cache) {
    return start_intent_signal_task(std::move(input), std::move(key), std::move(cache), bridge);
  };
  seams.route = [](db::Database& db, std::string_view cleaned,
                   std::vector<intent_signal::IntentMatch> matches) {
    std::vector<std::pair<std::string, std::uint8_t>> intents;
    intents.reserve(matches.size());
    for (const intent_signal::IntentMatch& m : matches)
      intents.emplace_back(m.server_name + "::" + m.tool_name,
                           static_cast<std::uint8_t>(std::clamp(m.confidence, 0, 255)));
    return router_llm::route_with_context(db, cleaned, std::move(intents),
                                          project::Root{project::resolve_project_root()});
  };
  seams.router_exec = [bridge](const BridgeInput& input) {
    return router_exec_via_worker(input, bridge);
  };
  return seams;
}

// Each call builds its own Step, so concurrent prompts share no signal state; `input` and `seams`
// need only live until it returns.
std::string run_intent_step(const IntentStepInput& input, const IntentSeams& seams) {
  return Step(input, seams).run();
}

}  // namespace orv::prompt_hook
