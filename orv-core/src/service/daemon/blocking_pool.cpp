// The daemon's fixed pool of threads for blocking work; see blocking_pool.h.
#include "daemon/blocking_pool.h"

#include <system_error>

namespace orv::daemon {

BlockingPool::BlockingPool(std::size_t threads) : size_(threads == 0 ? 1 : threads) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

Status BlockingPool::post(std::function<void()> job) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(job));
  // A new thread only when none is idle to take the job and the pool is
  // not full yet; otherwise the job waits its turn.
  if (idle_ < queue_.size() && threads_.size() < size_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
      if (threads_.empty()) {
        queue_.pop_back();
        return fail(Error(std::string("blocking pool: no thread could be started: ") + e.what()));
      }
    }
  }
  lock.unlock();
  wake_.notify_one();
  return {};
}

void BlockingPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    // A job waits while the places are all taken, some by callers' own work.
    wake_.wait(lock, [this] { return stopping_ || (!queue_.empty() && running_ < size_); });
    --idle_;
    if (stopping_) return;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job's failure is its own; the thread stays for the next one.
    }
    job = nullptr;  // the job's captures are released before it counts as done
    lock.lock();
    --running_;
  }
}

bool BlockingPool::take_place() {
  std::lock_guard lock(mu_);
  if (stopping_ || !queue_.empty() || running_ >= size_) return false;
  ++running_;
  return true;
}

void BlockingPool::give_back_place() {
  bool waiting;
  {
    std::lock_guard lock(mu_);
    --running_;
    waiting = !queue_.empty();
  }
  if (waiting) wake_.notify_one();
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

std::size_t BlockingPool::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

std::size_t BlockingPool::queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

BlockingPool& blocking_pool() {
  static BlockingPool* pool = new BlockingPool(kBlockingPoolThreads);
  return *pool;
}

}  // namespace orv::daemon
