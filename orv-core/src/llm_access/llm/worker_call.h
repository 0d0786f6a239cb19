// One provider request on a worker thread of its own, waited for at most a
// bound. An answer in time is taken after the worker has ended, thread-local
// state of the HTTP and TLS libraries included, so a process that exits
// right after the call leaves nothing of it running; past the bound the
// worker is let go and its late answer dropped.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "llm/llm_complete.h"

namespace orv::llm {

enum class WorkerOutcome { Answered, TimedOut, Failed, NotStarted };

struct WorkerResult {
  WorkerOutcome outcome = WorkerOutcome::Failed;
  Reply reply = fail(std::string("no answer"));  // set when Answered
  std::string start_error{};                      // set when NotStarted
};

// Runs `work` on a new thread and waits up to `wait` for it. Failed means
// the work threw instead of answering. `work` must own copies of what it
// uses: past the wait it may outlive the caller.
WorkerResult call_on_worker(std::function<Reply()> work, std::chrono::seconds wait);

}  // namespace orv::llm
