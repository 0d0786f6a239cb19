/*
 * Sends a prompt query to the worker process as a "brain" request and hands back its reply. Both
 * public calls share one path: start the worker if needed, wait for its socket, then send; they
 * differ only in the label of their debug message. The intent signal can also run on a detached
 * thread, which stores usable output in a shared cache and delivers the outcome through a future.
 * Process start, socket check and sleep come in through BridgeSeams, so they can be replaced.
 */
#include "prompt_hook/worker_bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "channel/pipe_name.h"
#include "memory/stderr_line.h"
#include "util/env.h"
#include "util/exception_text.h"
#include "util/text.h"

namespace orv::prompt_hook {

namespace {
using worker::WorkerReply;

Result<WorkerReply> bridge(std::string_view label, const BridgeInput& input,
                           const BridgeSeams& seams) {
  // A failed ensure does not stop the call, since a worker may already be listening; it is only
  // reported, and only when DEBUG is set.
  if (auto ensured = seams.ensure(input.root); !ensured && env::get("DEBUG").has_value()) {
    memory::write_stderr_line(
        fmt::format("{} worker::ensure failed: {}", label, ensured.error().chain()));
  }
  const auto socket = worker::worker_socket_path(input.root);
  // Running out of rounds is not an error here: the request is sent anyway and send_request
  // decides the result.
  for (int round = 0; round < kWorkerWaitRounds; ++round) {
    if (seams.socket_alive(socket)) break;
    seams.sleep(kWorkerWaitPause);
  }
  // The worker bounds its own work by timeout_ms; the margin covers the
  // round trip and its start.
  const auto worker_time = std::chrono::milliseconds(
      std::min<std::uint64_t>(input.timeout_ms, std::chrono::milliseconds::max().count() / 2));
  // timeout_ms is capped at half the largest millisecond count, so adding the margin to a huge
  // value does not overflow.
  return worker::send_request(input.root, brain_request(input), worker_time + kWorkerReplyMargin);
}
}  // namespace

BridgeSeams real_bridge_seams(EnsureWorker ensure) {
  return BridgeSeams{
      .ensure = std::move(ensure),
      .socket_alive = [](const std::filesystem::path& socket) { return channel::socket_alive(socket); },
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
}

std::string brain_request(const BridgeInput& input) {
  nlohmann::json request = {
      {"cmd", "brain"},
      {"args",
       {{"clean", true},
        {"query", input.query},
        {"skip_memory_prefetch", true},
        {"timeout_ms", input.timeout_ms}}},
  };
  // Invalid UTF-8 in the query is replaced instead of making dump throw, and the indent of -1
  // keeps the request on one line.
  return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<WorkerReply> router_exec_via_worker(const BridgeInput& input, const BridgeSeams& seams) {
  return bridge("[router-exec]", input, seams);
}

Result<WorkerReply> intent_signal_via_worker(const BridgeInput& input, const BridgeSeams& seams) {
  return bridge("[intent-signal]", input, seams);
}

void IntentSignalCache::insert(const std::string& key, std::string signal, Instant at) {
  std::lock_guard lock(mu_);
  // Room is made before inserting, by a linear search for the entry with the earliest stored time.
  if (entries_.size() >= kCapacity) {
    auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.stored < b.second.stored; });
    entries_.erase(oldest);
  }
  entries_.insert_or_assign(key, Entry{std::move(signal), at});
}

std::optional<IntentSignalCache::Entry> IntentSignalCache::lookup(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // Returns a copy, usable after the lock is released. Age is not checked here; the caller gets
  // the stored time with the signal.
  return it->second;
}

std::size_t IntentSignalCache::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void intent_signal_task(const BridgeInput& input, const std::string& key,
                        const std::shared_ptr<IntentSignalCache>& cache,
                        std::promise<IntentOutcome> deliver, const BridgeSeams& seams) {
  IntentOutcome outcome;
  try {
    auto reply = intent_signal_via_worker(input, seams);
    if (reply) {
      outcome = *std::move(reply);
    } else {
      outcome = std::unexpected(reply.error().chain());
    }
  } catch (...) {
    outcome = std::unexpected("join error: " + util::exception_message(std::current_exception()));
  }
  // Only a reply with exit code 0 and non-blank output is cached, untrimmed. The insert comes
  // before set_value, so whoever receives the outcome already finds the entry in the cache.
  if (outcome && outcome->code == 0 && !util::trim(outcome->stdout_text).empty() && cache) {
    cache->insert(key, outcome->stdout_text);
  }
  // A promise whose future is gone takes the value silently.
  deliver.set_value(std::move(outcome));
}

std::future<IntentOutcome> start_intent_signal_task(BridgeInput input, std::string key,
                                                    std::shared_ptr<IntentSignalCache> cache,
                                                    BridgeSeams seams) {
  std::promise<IntentOutcome> promise;
  // The future must be taken before the promise is moved into the thread.
  auto future = promise.get_future();
  // The thread outlives this call, so it owns everything it uses. Unlike a future from std::async,
  // this one does not block when dropped.
  std::thread([input = std::move(input), key = std::move(key), cache = std::move(cache),
               promise = std::move(promise), seams = std::move(seams)]() mutable {
    intent_signal_task(input, key, cache, std::move(promise), seams);
  }).detach();
  return future;
}

}  // namespace orv::prompt_hook
