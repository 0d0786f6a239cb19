// The shared state behind HealthMonitor handles, for the files of the health
// monitor (monitor.cpp, check.cpp); nothing else includes it.
#pragma once

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "health_monitor/monitor.h"

namespace orv::health_monitor {

// What a holder of a lock that a failed holder left behind is told.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

// A value behind its own mutex that remembers when a holder left by an
// exception, so later holders can say so and carry on.
template <class T>
struct Guarded {
  std::mutex mu;
  bool poisoned = false;  // guarded by mu
  T value{};              // guarded by mu
};

// Holds a Guarded's lock for one operation; marks the value poisoned when
// the holder leaves by an exception.
template <class T>
class Held {
 public:
  explicit Held(Guarded<T>& g) : g_(g), lock_(g.mu), exceptions_(std::uncaught_exceptions()) {}
  ~Held() {
    if (std::uncaught_exceptions() > exceptions_) g_.poisoned = true;
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool poisoned() const { return g_.poisoned; }
  T& operator*() { return g_.value; }
  T* operator->() { return &g_.value; }

 private:
  Guarded<T>& g_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

struct HealthMonitor::State {
  Guarded<std::map<std::string, ServerHealth>> health_cache;
  Guarded<bool> is_running;
  Guarded<std::map<std::string, Clock::time_point, std::less<>>> last_tool_resync;

  // The probe loop: its thread, and the wake-up that ends its wait early.
  std::mutex loop_mu;
  std::condition_variable loop_cv;
  bool stop_requested = false;  // guarded by loop_mu
  std::thread loop;             // guarded by loop_mu

  ~State();
};

}  // namespace orv::health_monitor
