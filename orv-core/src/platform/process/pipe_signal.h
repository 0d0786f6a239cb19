// Writing to a child's standard input without the process-wide SIGPIPE: a
// child that stops reading makes the write fail with EPIPE, and the signal
// that comes with it would end a process that has not chosen to ignore it.
#pragma once

#include <signal.h>

namespace orv::process {

// Blocks SIGPIPE for the calling thread while it lives; on destruction it
// swallows a SIGPIPE raised in between (when the caller reported one through
// raised()) unless one was already pending before, then restores the mask.
// Used on one thread only.
class PipeSignalGuard {
 public:
  PipeSignalGuard();
  ~PipeSignalGuard();
  PipeSignalGuard(const PipeSignalGuard&) = delete;
  PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

  // A write of this thread failed with EPIPE.
  void raised() { raised_ = true; }

 private:
  sigset_t pipe_set_{};
  sigset_t old_mask_{};
  sigset_t pending_before_{};
  bool raised_ = false;
};

}  // namespace orv::process
