// The SIGPIPE guard of writes to children; see pipe_signal.h.
#include "process/pipe_signal.h"

#include <pthread.h>

#include <ctime>

namespace orv::process {

// The constructor records what is already pending before it blocks SIGPIPE, and the destructor
// consumes its own signal before restoring the mask, since unblocking first would deliver it.
PipeSignalGuard::PipeSignalGuard() {
  sigemptyset(&pipe_set_);
  sigaddset(&pipe_set_, SIGPIPE);
  sigemptyset(&pending_before_);
  sigpending(&pending_before_);
  pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
}

PipeSignalGuard::~PipeSignalGuard() {
  if (raised_ && !sigismember(&pending_before_, SIGPIPE)) {
    sigset_t now;
    sigpending(&now);
    if (sigismember(&now, SIGPIPE)) {
      timespec zero{0, 0};
      // The zero timeout makes this return at once even if no signal is left to take.
      sigtimedwait(&pipe_set_, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace orv::process
