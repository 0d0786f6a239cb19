// The keep-alive thread of long LLM calls.
#include "llm/watchdog_keepalive.h"

#include <thread>

#include "util/progress.h"

namespace orv::llm {

namespace {

constexpr std::chrono::milliseconds kNap{500};
// Twenty naps between marks: one mark every 10 seconds.
constexpr int kNapsPerMark = 20;

bool stopped(const KeepaliveStop& stop) { return stop->load(std::memory_order_acquire); }

}  // namespace

void watchdog_keepalive(const KeepaliveStop& stop, const KeepaliveHooks& hooks) {
  if (stopped(stop)) return;
  for (;;) {
    hooks.mark();
    for (int nap = 0; nap < kNapsPerMark; ++nap) {
      if (stopped(stop)) return;
      hooks.sleep(kNap);
    }
    if (stopped(stop)) return;
  }
}

void watchdog_keepalive(KeepaliveStop stop) {
  static const KeepaliveHooks real{util::mark_progress,
                                   [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
  watchdog_keepalive(stop, real);
}

WatchdogKeepalive WatchdogKeepalive::start() {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Detached: the call must not wait up to half a second for the thread to
  // notice the flag. The thread holds its own share of the flag.
  std::thread([stop] { watchdog_keepalive(stop); }).detach();
  return WatchdogKeepalive(std::move(stop));
}

WatchdogKeepalive& WatchdogKeepalive::operator=(WatchdogKeepalive&& other) noexcept {
  if (this != &other) {
    stop();
    stop_ = std::move(other.stop_);
  }
  return *this;
}

void WatchdogKeepalive::stop() {
  // The work just ended is progress too: the watchdog's clock restarts now,
  // once, however often the guard is stopped.
  if (stop_ && !stop_->exchange(true, std::memory_order_acq_rel)) util::mark_progress();
}

}  // namespace orv::llm
