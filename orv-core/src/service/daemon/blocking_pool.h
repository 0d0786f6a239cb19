// A fixed number of threads for the daemon's blocking work (searches on
// SQLite, embedding), so that work waiting for a thread queues instead of
// each request adding a thread of its own.
//
// Thread-safe. Jobs run in the order they were posted, each on one of at
// most `size()` threads; the threads are started as work first needs them
// and live as long as the pool. A caller may also take one of the size()
// places to run its work on its own thread (take_place), sparing the
// hand-off when the pool has room; posted jobs and such work together never
// exceed size().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "util/error.h"

namespace orv::daemon {

// The process-wide pool's thread count.
inline constexpr std::size_t kBlockingPoolThreads = 8;

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  // Lets the running jobs finish, drops the queued ones, joins the threads.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `job`. Fails, dropping the job, only when the pool has no thread
  // and none could be started. A job must not throw; one that does is
  // stopped there and the thread carries on.
  Status post(std::function<void()> job);

  // Takes a place for work the calling thread runs itself: only when one
  // is free and no posted job waits for one, so that it never passes queued
  // work. True when taken; give it back with give_back_place().
  bool take_place();
  void give_back_place();

  std::size_t size() const { return size_; }
  // Threads started so far (never more than size()).
  std::size_t threads() const;
  // Jobs running right now (places taken included), and jobs waiting for
  // a place.
  std::size_t running() const;
  std::size_t queued() const;

 private:
  void work();

  const std::size_t size_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

// The daemon's pool of kBlockingPoolThreads threads; never destroyed, since
// connections that outlive the serving loop may still post to it.
BlockingPool& blocking_pool();

}  // namespace orv::daemon
