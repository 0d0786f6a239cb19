// The watchdog keep-alive of long LLM calls: a thread that renews the
// process-wide progress mark (util/progress.h) every 10 seconds while a call
// runs, so the process watchdog does not take a slow but healthy call for a
// hung process.
//
// Thread-safe: the stop flag is shared by reference counting between the
// call and its keep-alive thread; the thread ends by itself within 500 ms of
// the flag being set and is never joined.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace orv::llm {

using KeepaliveStop = std::shared_ptr<std::atomic<bool>>;

// The thread body: marks progress at once, then again after every twenty
// sleeps of 500 ms, checking the flag before each sleep and after the last.
// Returns at once, without a mark, when the flag is already set.
void watchdog_keepalive(KeepaliveStop stop);

// What the body does to the outside world, for tests that run it on a
// simulated clock.
struct KeepaliveHooks {
  std::function<void()> mark;
  std::function<void(std::chrono::milliseconds)> sleep;
};
void watchdog_keepalive(const KeepaliveStop& stop, const KeepaliveHooks& hooks);

// One running keep-alive. Starting launches the thread; stop() or the
// destructor sets its flag, so the keep-alive ends when the call it guards
// returns, whatever the call returned.
class WatchdogKeepalive {
 public:
  static WatchdogKeepalive start();

  WatchdogKeepalive(WatchdogKeepalive&&) noexcept = default;
  WatchdogKeepalive& operator=(WatchdogKeepalive&& other) noexcept;
  WatchdogKeepalive(const WatchdogKeepalive&) = delete;
  WatchdogKeepalive& operator=(const WatchdogKeepalive&) = delete;
  ~WatchdogKeepalive() { stop(); }

  void stop();
  const KeepaliveStop& flag() const { return stop_; }

 private:
  explicit WatchdogKeepalive(KeepaliveStop stop) : stop_(std::move(stop)) {}
  KeepaliveStop stop_;
};

// Runs `call` under a keep-alive and returns what it returns.
template <class F>
decltype(auto) with_watchdog_keepalive(F&& call) {
  WatchdogKeepalive keepalive = WatchdogKeepalive::start();
  return std::forward<F>(call)();
}

}  // namespace orv::llm
