// The prompt hook's bridges to the worker's "brain" command: one request line
// out on `.orv/worker.sock`, one reply line back (worker/client.h). The prompt hook asks the
// worker for a prompt's intent signal and for the router's execution; the
// intent-signal task also keeps good answers in a small cache, so a prompt
// that stopped waiting still profits from an answer that came a moment
// later.
//
// The bridges block (worker start, sleeps, socket I/O): run them off the
// connection threads. IntentSignalCache is thread-safe; its lock is held
// for one lookup or one eviction-and-insertion only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "prompt_hook/hook_host.h"
#include "util/error.h"
#include "worker/client.h"

namespace orv::prompt_hook {

struct BridgeInput {
  std::filesystem::path root;
  std::string query;
  std::uint64_t timeout_ms = 0;  // what the worker may spend
};

// The rounds of waiting for the worker's socket, and the pause after each
// miss: at most about two seconds in all.
inline constexpr int kWorkerWaitRounds = 40;
inline constexpr std::chrono::milliseconds kWorkerWaitPause{50};
// Beyond the worker's own time, how long the reply may take to arrive.
inline constexpr std::chrono::milliseconds kWorkerReplyMargin{2000};

// What a bridge reaches the world through; tests swap in fakes.
struct BridgeSeams {
  EnsureWorker ensure;                                                    // the host's worker start
  std::function<bool(const std::filesystem::path& socket)> socket_alive;  // channel::socket_alive
  std::function<void(std::chrono::milliseconds)> sleep;                   // this_thread::sleep_for
};
// The real socket check and sleep, with the host's worker start as `ensure`.
BridgeSeams real_bridge_seams(EnsureWorker ensure);

// {"args":{"clean":true,"query":Q,"skip_memory_prefetch":true,"timeout_ms":N},"cmd":"brain"}
std::string brain_request(const BridgeInput& input);

// Ensures the worker (a failure is logged only with DEBUG), waits for its
// socket, sends the brain request and returns send_request's result.
Result<worker::WorkerReply> router_exec_via_worker(const BridgeInput& input,
                                                   const BridgeSeams& seams);
Result<worker::WorkerReply> intent_signal_via_worker(
    const BridgeInput& input, const BridgeSeams& seams);

// Recent intent signals by the prompt hook's key; at most 32 after any
// insertion. Entries never expire by age: readers judge freshness.
class IntentSignalCache {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  struct Entry {
    std::string signal;  // the worker's stdout as received
    Instant stored;
  };
  static constexpr std::size_t kCapacity = 32;

  // Evicts the entry stored earliest when the cache is full (even when `key`
  // is present), then stores (signal, at) under `key`.
  void insert(const std::string& key, std::string signal,
              Instant at = std::chrono::steady_clock::now());
  std::optional<Entry> lookup(const std::string& key) const;
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// The task's outcome: the whole reply, or a failure text.
using IntentOutcome = std::expected<worker::WorkerReply, std::string>;

// Runs the intent-signal bridge, caches a good answer (code 0, stdout not
// blank) under `key` and hands the outcome to `deliver`; a receiver that is
// gone costs nothing. A bridge that throws is "join error: <reason>".
void intent_signal_task(const BridgeInput& input, const std::string& key,
                        const std::shared_ptr<IntentSignalCache>& cache,
                        std::promise<IntentOutcome> deliver,
                        const BridgeSeams& seams);

// The same on a thread of its own; returns at once.
std::future<IntentOutcome> start_intent_signal_task(BridgeInput input, std::string key,
                                                    std::shared_ptr<IntentSignalCache> cache,
                                                    BridgeSeams seams);

}  // namespace orv::prompt_hook
