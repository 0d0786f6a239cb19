// Starting a program that outlives the process starting it.
//
// The child gets nothing of its parent's process state that it did not ask
// for: a session of its own (so no signal of the parent's terminal or group
// reaches it), standard input, output and error on the null device or on the
// descriptors the caller names, every other descriptor closed, every signal
// at its default disposition and none blocked. It is not waited for here:
// a caller that lives on reaps it, one that exits soon leaves that to init.
// Stateless and thread-safe.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orv::channel {

struct DetachedLaunch {
  // argv[0] is the program: a path, or with `search_path` a name looked up
  // on PATH.
  std::vector<std::string> argv{};
  bool search_path = false;
  // The child's working folder; empty keeps this process's.
  std::filesystem::path cwd{};
  // Descriptors of this process that become the child's standard input,
  // output and error; -1 for the null device. The caller keeps ownership.
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
  // "NAME=value" entries that replace any inherited NAME; the rest of this
  // process's environment is passed on as it is.
  std::vector<std::string> env{};
  // With this set, `env` is the child's whole environment and nothing of
  // this process's is passed on.
  bool env_is_whole = false;
};

// Starts the child and returns its pid, or the errno of the failed start
// (EINVAL for an empty argv).
std::expected<pid_t, int> launch_detached(const DetachedLaunch& launch);

}  // namespace orv::channel
