// Threads kept for work that may wait; see kept_threads.h.
#include "daemon/kept_threads.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace orv::daemon {
namespace {

using namespace std::chrono_literals;
using Job = std::move_only_function<void()>;

// How long an idle thread waits for its next job before it ends.
constexpr auto kIdleKeep = 30s;

class KeptThreads {
 public:
  void run(Job job) {
    {
      std::lock_guard lock(mu_);
      if (idle_ > jobs_.size()) {
        jobs_.push_back(std::move(job));
        wake_.notify_one();
        return;
      }
    }
    std::thread([this, first = std::move(job)]() mutable {
      first();
      first = nullptr;  // what the job holds (a connection) goes now
      serve();
    }).detach();
  }

 private:
  void serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      const bool woke = wake_.wait_for(lock, kIdleKeep, [this] { return !jobs_.empty(); });
      --idle_;
      if (!woke) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::size_t idle_ = 0;  // threads waiting in serve()
};

KeptThreads& kept_threads() {
  // Never destroyed: idle threads may still wait on it while the process exits.
  static KeptThreads* threads = new KeptThreads();
  return *threads;
}

}  // namespace

void run_on_kept_thread(Job job) { kept_threads().run(std::move(job)); }

}  // namespace orv::daemon
