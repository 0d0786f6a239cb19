// The process's ONNX Runtime environment.
//
// The runtime keeps one environment per process: a second creation hands
// back the first, whatever options it asked for. So orv holds it in one
// process-wide cell. A caller that wants the global intra-op thread pool
// commits it with commit_environment before any session is made; a session
// made first creates a plain environment, whose sessions then keep pools of
// their own. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "util/error.h"

struct OrtEnv;

namespace orv::ort {

class Library;

// The global thread pool's settings.
struct ThreadPoolSettings {
  int intra_op_threads = 1;
  bool allow_spinning = false;
  // Run the pool's workers on threads this process starts itself (see
  // pool_threads_started) rather than the runtime's own.
  bool thread_hooks = true;
};

// The outcome of commit_environment.
enum class EnvCommit {
  Committed,              // this call created the environment with the pool
  PoolAlreadyCommitted,   // an earlier commit of this process made it; no change
  EnvironmentWithoutPool  // a plain environment existed first; no pool is in effect
};

struct CommitResult {
  EnvCommit outcome;
  int intra_op_threads = 0;  // of the pool in effect; 0 without one
};

// Creates the process environment with the global thread pool of `settings`
// unless the process has one already. Fails, with the runtime's message,
// when the options or the environment cannot be built; the cell then stays
// empty.
Result<CommitResult> commit_environment(const Library& lib, const ThreadPoolSettings& settings,
                                        const std::string& log_id = "orv");

// The process environment for a new session: the committed one, else a
// plain environment created now (and kept for the process).
struct ProcessEnv {
  OrtEnv* env = nullptr;
  bool global_pool = false;
};
Result<ProcessEnv> process_environment(const Library& lib);

// How many pool threads the thread hooks have started in this process.
std::size_t pool_threads_started();

}  // namespace orv::ort
