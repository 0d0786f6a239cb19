#include "daemon/tasks.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "daemon/capture_task.h"
#include "daemon/flush_task.h"
#include "daemon/http_api_hook.h"
#include "daemon/oauth_refresh_task.h"
#include "daemon/signals.h"
#include "daemon/socket_server.h"
#include "daemon/task_frame.h"
#include "daemon/upkeep_tasks.h"
#include "util/exception_text.h"

namespace orv::daemon {

struct TaskSet::Shared {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<bool> ended;
  std::optional<std::size_t> first;
};

TaskSet::TaskSet() : shared_(std::make_shared<Shared>()) {}

std::size_t TaskSet::start_awaited(std::string exit_line, std::function<void()> body) {
  std::size_t index;
  {
    std::lock_guard lock(shared_->mu);
    index = shared_->ended.size();
    shared_->ended.push_back(false);
  }
  exit_lines_.push_back(std::move(exit_line));
  std::thread([shared = shared_, index, body = std::move(body)] {
    if (auto panic = run_caught(body)) fmt::print(stderr, "[qo daemon] task panic: {}\n", *panic);
    std::lock_guard lock(shared->mu);
    shared->ended[index] = true;
    if (!shared->first) shared->first = index;
    shared->changed.notify_all();
  }).detach();
  return index;
}

std::size_t TaskSet::start_idle(std::string exit_line) {
  std::lock_guard lock(shared_->mu);
  exit_lines_.push_back(std::move(exit_line));
  shared_->ended.push_back(false);
  return shared_->ended.size() - 1;
}

void TaskSet::start_background(std::function<void()> body) {
  std::thread([body = std::move(body)] { (void)run_caught(body); }).detach();
}

std::size_t TaskSet::first_task_exit() {
  std::size_t index;
  {
    std::unique_lock lock(shared_->mu);
    shared_->changed.wait(lock, [&] { return shared_->first.has_value(); });
    index = *shared_->first;
  }
  fmt::print(stderr, "{}\n", exit_lines_[index]);
  return index;
}

bool TaskSet::wait_ended(std::size_t index, std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mu);
  return shared_->changed.wait_for(lock, limit, [&] { return shared_->ended[index]; });
}

namespace {

// What a long task whose work is not built yet does: nothing, for good.
void wait_forever() {
  std::mutex mu;
  std::condition_variable never;
  std::unique_lock lock(mu);
  never.wait(lock, [] { return false; });
}

}  // namespace

bool entities_disabled(std::optional<std::string_view> setting) {
  return setting.has_value() && !switch_on(setting);
}

void run_task_set(const Listener& listener, const StatePtr& state,
                  std::shared_ptr<TerminationSignals> signals) {
  TaskSet tasks;
  const auto& root = state->root;
  auto core =
      state->core_db ? std::optional<Checkpoint>(checkpoint_of(state->core_db)) : std::nullopt;

  // The daemon's own connections leave their checkpoints to this task, so
  // that no request pays for one; other processes keep SQLite's automatic
  // checkpoints, and the log stays bounded when the daemon is not running.
  // Set up before the socket serves: the first request already writes
  // through a watched connection, and the watch opens its own connections
  // now rather than under the first requests.
  std::vector<WalWatch> watches;
  for (const auto& writer : {state->memory_db, state->core_db})
    if (auto watch = watch_wal(writer)) watches.push_back(std::move(*watch));
  TaskSet::start_background(
      [watches = std::move(watches)] { wal_watch_task(watches); });
  std::size_t socket = tasks.start_awaited("[qo daemon] socket task exited",
                                           [&listener, state] { accept_loop(listener, state); });
  tasks.start_awaited("[qo daemon] WAL checkpoint task exited",
                      [checkpoints = WalCheckpoints(checkpoint_of(state->memory_db), core)] {
                        wal_checkpoint_task(checkpoints);
                      });
  tasks.start_awaited("[qo daemon] flush task exited",
                      [flush = periodic_flush_of(state)] { periodic_flush_task(flush); });
  // The workspace refresh opens with the memory page's name check; the
  // files it keeps current come with their own code.
  tasks.start_awaited("[qo daemon] cache task exited", [root] {
    open_workspace_refresh(root);
    wait_forever();
  });
  tasks.start_awaited("[qo daemon] reaper task exited", [root] {
    ReaperRuns runs(root);
    run_periodic({.period = std::chrono::seconds(30), .skip_first_tick = true},
                 [&] { runs.run(); });
  });
  if (const HttpApiBody& api = http_api_body()) {
    tasks.start_awaited("[orv-core] HTTP API task exited", [api, state] {
      // A failure disables the API alone: the daemon goes on without it.
      Status served;
      if (auto panic = run_caught([&] { served = api(state); })) served = fail(*panic);
      if (served) return;
      fmt::print(stderr,
                 "[orv-core] HTTP API error: {} \u2014 disabling HTTP API; daemon socket + memory "
                 "pipeline continue.\n",
                 served.error().chain());
      wait_forever();
    });
  } else {
    tasks.start_idle("[orv-core] HTTP API task exited");
  }
  tasks.start_awaited("[qo daemon] oauth refresh task exited",
                      [core = state->core_db] { oauth_refresh_task(core); });
  tasks.start_idle("[qo daemon] gateway-extractor task exited");
  tasks.start_awaited("[qo daemon] IDE-capture task exited", [root] { ide_capture_task(root); });
  if (!state->core_db)
    fmt::print(stderr, "[qo daemon] conversation-cleanup task disabled (orv-core.db not open)\n");
  tasks.start_idle("[qo daemon] conversation-cleanup task exited");
  TaskSet::start_background([core = state->core_db] { turn_log_retention_task(core); });
  tasks.start_awaited("[qo daemon] graceful shutdown — running Drops",
                      [signals, memory = checkpoint_of(state->memory_db), core] {
                        sigterm_task(signals, memory, core);
                      });

  tasks.first_task_exit();
  // The listener's descriptors close when the caller drops it, so the
  // accept loop has to be out of it first; connections already accepted
  // run on.
  listener.stop();
  tasks.wait_ended(socket, std::chrono::seconds(2));
}

}  // namespace orv::daemon
