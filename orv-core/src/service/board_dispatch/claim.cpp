// Step 6 of the dispatcher tick: claim ready tasks and start their workers.
#include "board_dispatch/claim.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>

#include "board_context/worker_context.h"
#include "board_dispatch/gateway.h"
#include "board_dispatch/settings.h"
#include "board_jwt/write_token.h"
#include "board_spawn/spawn.h"
#include "board_spawn/workspace.h"
#include "db/ids.h"
#include "gateway/base_url.h"
#include "util/exception_text.h"
#include "util/text.h"

namespace orv::board::dispatcher {

namespace {

using nlohmann::json;

// Turns ready board tasks into running workers for one tick. Step::run() works out how many tasks
// may start, claims the candidates one by one and passes each won claim, as an Attempt, to
// start(). From there an attempt ends as a placeholder, a gateway hand-off, a local process, a
// daily-cap block or a recorded start failure. The last two finish the run before the task's
// status changes. The report's spawned and spawn_failed counters grow only after the matching
// event has been stored.
constexpr std::string_view kDefaultPrincipal = "principal:assistant";

// Where a start attempt failed, as the "spawn_failed" event names it.
enum class Stage { ResolveWorkspace, BuildWorkerContext, GatewayDispatch, SpawnWorker };

std::string_view stage_text(Stage stage) {
  switch (stage) {
    case Stage::ResolveWorkspace: return "resolve_workspace";
    case Stage::BuildWorkerContext: return "build_worker_context";
    case Stage::GatewayDispatch: return "gateway_dispatch";
    case Stage::SpawnWorker: return "spawn_worker";
  }
  return "spawn_worker";
}

// One claimed task on its way to a worker.
struct Attempt {
  Task task;
  std::string run_id;
  std::string worker_id;  // the claim lock
};

// Holds its collaborators by reference, so an object must not outlive the call that made it. An
// error from the start methods means that the store failed; a worker that could not start is
// recorded and then returned as success.
class Step {
 public:
  Step(BoardDatabase& store, const DispatcherConfig& cfg, const std::filesystem::path& root,
       const std::shared_ptr<db::Database>& core, const std::shared_ptr<db::Database>& memory,
       TickReport& report)
      : store_(store), cfg_(cfg), root_(root), core_(core), memory_(memory), report_(report) {}

  Status run();

 private:
  // Claims the task and opens its run together; nothing when the claim
  // went to someone else.
  Result<std::optional<Attempt>> claim(const Task& candidate);
  Status start(Attempt& a);
  Status start_on_gateway(const Attempt& a, const std::string& model, const json& context_counts);
  Status start_locally(const Attempt& a, const std::filesystem::path& workspace, const std::string& model,
                       const std::optional<std::string>& token, const json& context_counts);
  Status block_at_daily_cap(const Attempt& a, std::uint32_t cap, std::uint32_t today);
  // Finishes the run "spawn_failed", records and counts the failure, and
  // gives the task up at the limit or returns it to "ready" below it; all
  // in one transaction.
  Status start_failed(const Attempt& a, Stage stage, const std::string& error);
  std::optional<std::string> mint_token(const Attempt& a);

  BoardDatabase& store_;
  const DispatcherConfig& cfg_;
  const std::filesystem::path& root_;
  const std::shared_ptr<db::Database>& core_;
  const std::shared_ptr<db::Database>& memory_;
  TickReport& report_;
};

// The file the store has open, which the worker is to reach as well;
// empty when it cannot be told (the worker start then takes its default).
std::filesystem::path board_file(BoardDatabase& store) {
  // SQLite lists its open databases here. One without a file has no name to give, which ends as an
  // empty path just like a missing row or a failed query.
  auto file = store.with([](db::Connection& c) -> Result<std::string> {
    auto st = c.prepare("SELECT file FROM pragma_database_list WHERE name = 'main'");
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row || st->column_is_null(0)) return std::string();
    return st->column_text(0);
  });
  if (!file) return {};
  return *file;
}

// Drops the new event's id, so that an append fits where a plain Status is wanted.
Status appended(const Result<std::int64_t>& id) {
  if (!id) return fail(id.error());
  return {};
}

Status Step::run() {
  auto running = store_.running_tasks();
  if (!running) return fail(running.error());
  const std::uint64_t busy = running->size();
  if (busy >= cfg_.max_concurrent)
    fmt::print(stderr,
               "[board.dispatcher] concurrency ceiling reached ({} running \u2265 max_concurrent {}); deferring "
               "claim+spawn this tick\n",
               busy, cfg_.max_concurrent);
  // The subtraction is unsigned, so the comparison must come first: 4 running under a ceiling of 3
  // would wrap to a huge number. With 1 running the room is 2, and a per-tick limit of 5 then
  // leaves 2 starts.
  const std::uint64_t room = busy >= cfg_.max_concurrent ? 0 : cfg_.max_concurrent - busy;
  const std::uint64_t limit = std::min(room, cfg_.max_parallel_per_tick);
  std::vector<Task> candidates;
  if (limit > 0) {
    auto ready = store_.ready_tasks(static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX)));
    if (!ready) return fail(ready.error());
    candidates = std::move(*ready);
  }
  for (const Task& candidate : candidates) {
    auto attempt = claim(candidate);
    if (!attempt) return fail(attempt.error());
    // Losing a claim is no error. No other candidate takes its place, so a tick may start fewer
    // tasks than the limit allows.
    if (!*attempt) continue;
    if (auto s = start(**attempt); !s) return s;
  }
  // The ready tasks are counted after the loop, so one that a failed start has just put back is
  // included.
  if (report_.spawned == 0) {
    auto ready = store_.count_ready();
    if (!ready) return fail(ready.error());
    if (*ready > 0) fmt::print(stderr, "[board::dispatcher] WARN: ready_count={} but 0 spawned this tick\n", *ready);
  }
  return {};
}

Result<std::optional<Attempt>> Step::claim(const Task& candidate) {
  // A new id for each claim serves both as the lock on the task and as the worker_id in the
  // "claimed" event.
  const std::string worker_id = db::new_uuid();
  const auto ttl = static_cast<std::int64_t>(std::min<std::uint64_t>(cfg_.claim_ttl_secs, INT64_MAX));
  // The claim and its run commit together: a claimed task never lacks its
  // run.
  auto run_id = store_.in_one_transaction<std::optional<std::string>>(
      [&]() -> Result<std::optional<std::string>> {
        auto claimed = store_.claim_task(candidate.id, worker_id, ttl);
        if (!claimed) return fail(claimed.error());
        // The nested result keeps three cases apart: a store error, a claim that went elsewhere
        // (empty), and the id of the new run. If opening the run fails, the error undoes the claim
        // as well.
        if (!*claimed) return std::nullopt;
        std::optional<std::string_view> profile;
        if (candidate.assignee) profile = *candidate.assignee;
        auto run = store_.start_run(candidate.id, profile);
        if (!run) return fail(run.error());
        return std::optional<std::string>(std::move(*run));
      });
  if (!run_id) return fail(run_id.error());
  if (!*run_id) return std::nullopt;
  // The candidate was read before the claim, so its status, lock and run id are out of date. They
  // are corrected here because the context builder and the worker request are given this copy. The
  // run id must come from the attempt, as the local value has been moved from.
  Attempt a{candidate, std::move(**run_id), worker_id};
  a.task.status = "running";
  a.task.claim_lock = worker_id;
  a.task.current_run_id = a.run_id;
  return std::optional<Attempt>(std::move(a));
}

Status Step::start(Attempt& a) {
  const Task& task = a.task;
  // Workspace and context are prepared even with real spawning off, so a failure in either counts
  // against a placeholder start too. The workspace comes first because the context needs its path.
  auto workspace = spawn::resolve_workspace(task, root_);
  if (!workspace) return start_failed(a, Stage::ResolveWorkspace, workspace.error().chain());
  const std::string model = worker_model(task);
  const std::string workspace_text = util::path_text(*workspace);
  auto context = context::build_worker_context(store_, task, workspace_text, model, worker_guidance(), memory_.get());
  if (!context) return start_failed(a, Stage::BuildWorkerContext, context.error().chain());
  // Only these two sizes go on to the later events. The run opened by claim() is already among the
  // prior attempts, so a task's first start reports 1, not 0.
  const json counts = {{"context_attempts", context->prior_attempts.size()},
                       {"context_handoffs", context->parent_handoffs.size()}};
  // Written only once workspace and context are there, so a failure in either leaves a
  // "spawn_failed" event without a "claimed" one before it.
  if (auto s = appended(store_.append_event(
          task.id, "claimed",
          json{{"model", model}, {"run_id", a.run_id}, {"workspace", workspace_text}, {"worker_id", a.worker_id}},
          kSystemActor));
      !s)
    return s;

  if (!real_spawn_enabled()) {
    // Placeholder start: the task stays claimed with its run open until the
    // claim lapses.
    json payload = counts;
    payload["reason"] = "ORV_BOARD_REAL_SPAWN not set";
    if (auto s = appended(store_.append_event(task.id, "spawn_skipped", payload, kSystemActor)); !s) return s;
    ++report_.spawned;
    return {};
  }

  // The cap is checked before a token is minted, so a blocked task gets none. Equality counts as
  // reached: with a cap of 10, 9 earlier starts let this one go ahead and 10 block it, and a cap
  // of 0 blocks every real start.
  const std::uint32_t cap = max_spawns_per_day();
  const std::uint32_t today = spawns_today(store_).value_or(0);
  if (today >= cap) return block_at_daily_cap(a, cap, today);

  // A missing token does not end the attempt here. The gateway path has no use for it, and the
  // local path passes the empty value on to the worker start.
  const std::optional<std::string> token = mint_token(a);
  if (use_gateway()) return start_on_gateway(a, model, counts);
  return start_locally(a, *workspace, model, token, counts);
}

std::optional<std::string> Step::mint_token(const Attempt& a) {
  // Only a token minted for this task and run goes to a worker; the
  // dispatcher's own ORV_BOARD_WRITE_TOKEN would let it write elsewhere.
  if (!core_) return std::nullopt;
  const std::string principal = a.task.assignee_principal_id.value_or(std::string(kDefaultPrincipal));
  const std::uint64_t lifetime = jwt::write_token_lifetime(
      a.task.max_runtime_seconds, static_cast<std::int64_t>(std::min<std::uint64_t>(cfg_.default_max_runtime_secs, INT64_MAX)));
  auto token = jwt::mint_write_token(*core_, a.task.id, a.run_id, principal, lifetime);
  // A failed mint is logged and then looks to the caller just like having no core database.
  if (!token) {
    fmt::print(stderr, "[board.dispatcher] mint_token failed for {}: {}\n", a.task.id, token.error().chain());
    return std::nullopt;
  }
  return std::move(*token);
}

Status Step::block_at_daily_cap(const Attempt& a, std::uint32_t cap, std::uint32_t today) {
  // The run ends first, which frees the claim, so that `unblock` later
  // gives a task that can be claimed again.
  auto done = store_.in_one_transaction<void>([&]() -> Status {
    // The run ends as blocked, not "spawn_failed", and no failure is counted, so reaching the cap
    // brings the task no closer to being given up.
    if (auto s = store_.finish_run(a.run_id, RunOutcome::Blocked, std::nullopt, std::nullopt,
                                   std::string_view("daily_spawn_cap_reached"));
        !s)
      return s;
    (void)store_.set_status(a.task.id, TaskStatus::Blocked);
    return appended(store_.append_event(
        a.task.id, "blocked", json{{"cap", cap}, {"reason", "daily_spawn_cap_reached"}, {"today", today}},
        kSystemActor));
  });
  if (!done) return done;
  fmt::print(stderr, "[board.dispatcher] daily spawn cap {} reached; blocked task {}\n", cap, a.task.id);
  return {};
}

Status Step::start_on_gateway(const Attempt& a, const std::string& model, const json& counts) {
  const GatewaySettings settings = gateway_settings();
  const std::string base = gateway::base_url(project::Root{root_});
  fmt::print(stderr, "[board.dispatcher] gateway dispatch: task={} run={}\n", a.task.id, a.run_id);
  // The hand-off blocks for up to its time limit on a thread of its own;
  // the tick waits for it. The write token is not handed over.
  Result<GatewayTaskResponse> answer = fail("no answer");
  // Two things can throw: std::async when no thread can be started, and get(), which rethrows
  // whatever the hand-off threw. Both become an ordinary error and so a start failure, which
  // closes the run instead of leaving the tick by exception.
  try {
    auto pending = std::async(std::launch::async, [&] {
      return gateway_dispatch(base, settings.secret, a.task.id, a.run_id, settings.max_tokens,
                              settings.max_tool_rounds, settings.ack_timeout_secs);
    });
    answer = pending.get();
  } catch (...) {
    answer = fail("dispatch ack task join error: " + util::exception_message(std::current_exception()));
  }
  std::optional<std::string> rejection;
  // Two kinds of failure meet in one text: no usable answer at all, and an answer that arrived but
  // turns the task down. If neither applies it stays empty and the start goes on.
  if (!answer) rejection = answer.error().chain();
  else rejection = gateway_rejection(*answer);
  if (rejection) {
    fmt::print(stderr, "[board.dispatcher] gateway dispatch failed for {}: {}\n", a.task.id, *rejection);
    return start_failed(a, Stage::GatewayDispatch, *rejection);
  }
  json payload = counts;
  payload["backend"] = "gateway";
  payload["model"] = model;
  if (auto s = appended(store_.append_event(a.task.id, "spawned", payload, kSystemActor)); !s) return s;
  ++report_.spawned;
  (void)record_spawn_today(store_);
  fmt::print(stderr, "[board.dispatcher] gateway accepted task={} run={}\n", a.task.id, a.run_id);
  return {};
}

Status Step::start_locally(const Attempt& a, const std::filesystem::path& workspace, const std::string& model,
                           const std::optional<std::string>& token, const json& counts) {
  // Named after the task, not the run, so later attempts at the same task get the same path.
  const std::filesystem::path log_path = root_ / ".orv" / "board" / "logs" / (a.task.id + ".log");
  spawn::SpawnRequest request;
  request.task = a.task;
  request.workspace = workspace;
  request.model = model;
  request.guidance = std::string(worker_guidance());
  request.prompt = worker_prompt(a.task.id);
  request.log_path = log_path;
  request.project_root = root_;
  request.write_token = token;
  request.core_db = core_.get();
  request.board_db = board_file(store_);
  // The process starts outside the transaction, which needs its pid. If it fails, start_failed()
  // opens a transaction of its own to close the run.
  auto pid = spawn::spawn_worker(request);
  if (!pid) return start_failed(a, Stage::SpawnWorker, pid.error().chain());
  // The pid, its event and the cleared failure count commit together.
  auto done = store_.in_one_transaction<void>([&]() -> Status {
    if (auto s = store_.set_worker_pid(a.run_id, *pid); !s) return s;
    json payload = counts;
    payload["log_path"] = util::path_text(log_path);
    payload["model"] = model;
    payload["pid"] = *pid;
    if (auto s = appended(store_.append_event(a.task.id, "spawned", payload, kSystemActor)); !s) return s;
    // A successful start ends the series, as the give-up limit is about failures in a row.
    return store_.reset_failures(a.task.id);
  });
  if (!done) return done;
  // Reached only after the commit, so a start that could not be recorded enters neither the report
  // nor the daily counter.
  ++report_.spawned;
  (void)record_spawn_today(store_);
  return {};
}

Status Step::start_failed(const Attempt& a, Stage stage, const std::string& error) {
  const std::string_view where = stage_text(stage);
  auto done = store_.in_one_transaction<void>([&]() -> Status {
    // Finishing the run frees the claim, so it has to come before the task is set to "ready"
    // further down.
    if (auto s = store_.finish_run(a.run_id, RunOutcome::SpawnFailed, std::nullopt, std::nullopt, error); !s)
      return s;
    const json payload = {{"error", error}, {"stage", where}};
    std::int64_t failures = 0;
    // Leaves the new total in `failures`, which the reason text and the give-up check both read,
    // so it has to run before them in either branch.
    auto count = [&]() -> Status {
      auto n = store_.bump_failures(a.task.id);
      if (!n) return fail(n.error());
      failures = *n;
      return {};
    };
    auto record = [&]() { return appended(store_.append_event(a.task.id, "spawn_failed", payload, kSystemActor)); };
    if (stage == Stage::ResolveWorkspace) {
      if (auto s = count(); !s) return s;
      if (auto s = record(); !s) return s;
    } else {
      if (auto s = record(); !s) return s;
      if (auto s = count(); !s) return s;
    }
    const std::string reason = stage == Stage::GatewayDispatch
                                   ? fmt::format("{} consecutive gateway spawn_failed", failures)
                                   : fmt::format("{} consecutive spawn_failed", failures);
    // True means that the limit was reached and the task given up, so its status is left alone
    // afterwards. With four failures already counted, this one makes the total 5.
    auto gave_up = apply_give_up(store_, cfg_, a.task.id, failures, reason, report_);
    if (!gave_up) return fail(gave_up.error());
    // Below the limit the task goes back to the queue for the next tick.
    if (!*gave_up) return store_.set_status(a.task.id, TaskStatus::Ready);
    return {};
  });
  if (!done) return done;
  // Given-up tasks count here too. Returning success lets run() go on to the next candidate.
  ++report_.spawn_failed;
  return {};
}

}  // namespace

Status claim_and_spawn(BoardDatabase& store, const DispatcherConfig& cfg, const std::filesystem::path& project_root,
                       const std::shared_ptr<db::Database>& core, const std::shared_ptr<db::Database>& memory,
                       TickReport& report) {
  return Step(store, cfg, project_root, core, memory, report).run();
}

}  // namespace orv::board::dispatcher
