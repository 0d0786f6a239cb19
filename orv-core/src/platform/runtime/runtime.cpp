// Lazily started thread pool over one asio::io_context.
#include "runtime/runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orv::runtime {

namespace {

// Hands out one shared io_context, starting its worker threads on first use and joining them on
// shutdown. The mutex covers the started flag, the work guard and the thread list.
struct Runtime {
  std::mutex mu;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::vector<std::thread> threads;
  bool started = false;
};

Runtime& state() {
  // Never destroyed: detached tasks may still touch it while the process exits.
  static Runtime* rt = new Runtime();
  return *rt;
}

}  // namespace

asio::io_context& io() {
  Runtime& rt = state();
  std::lock_guard lock(rt.mu);
  if (!rt.started) {
    rt.started = true;
    // Without the guard, run() would return as soon as no work is queued, ending the threads.
    rt.guard.emplace(rt.io.get_executor());
    // hardware_concurrency() may return 0, and at least one thread is needed.
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) rt.threads.emplace_back([&rt] { rt.io.run(); });
  }
  return rt.io;
}

void shutdown() {
  Runtime& rt = state();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(rt.mu);
    if (!rt.started) return;
    rt.guard.reset();
    rt.io.stop();
    // Joining happens outside the lock, so a task still calling io() cannot deadlock with it.
    threads.swap(rt.threads);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace orv::runtime
