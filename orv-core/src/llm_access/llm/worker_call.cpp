// The bounded provider call on its own thread; see worker_call.h.
#include "llm/worker_call.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace orv::llm {
namespace {

struct Exchange {
  std::mutex mutex;
  std::condition_variable ready;
  bool finished = false;
  std::optional<Reply> reply;  // none when the work threw
};

}  // namespace

WorkerResult call_on_worker(std::function<Reply()> work, std::chrono::seconds wait) {
  auto exchange = std::make_shared<Exchange>();
  std::thread worker;
  try {
    worker = std::thread([exchange, work = std::move(work)] {
      std::optional<Reply> reply;
      try {
        reply = work();
      } catch (...) {
      }
      const std::lock_guard lock(exchange->mutex);
      exchange->reply = std::move(reply);
      exchange->finished = true;
      exchange->ready.notify_all();
    });
  } catch (const std::system_error& e) {
    return {.outcome = WorkerOutcome::NotStarted, .start_error = e.what()};
  }

  std::unique_lock lock(exchange->mutex);
  if (!exchange->ready.wait_for(lock, wait, [&] { return exchange->finished; })) {
    lock.unlock();
    worker.detach();
    return {.outcome = WorkerOutcome::TimedOut};
  }
  std::optional<Reply> reply = std::move(exchange->reply);
  lock.unlock();
  // The worker has nothing left to do but end: waiting for that frees its
  // thread-local state before the caller goes on.
  worker.join();
  if (!reply) return {.outcome = WorkerOutcome::Failed};
  return {.outcome = WorkerOutcome::Answered, .reply = std::move(*reply)};
}

}  // namespace orv::llm
