// Starting child processes. Every program this system starts goes through
// here, so standard streams, environment changes, close-on-exec hygiene and
// the process-wide child list are handled the same way everywhere.
//
// A Child is owned by one thread at a time (move-only, not synchronised).
// Dropping a Child closes its pipe ends but neither kills nor waits for the
// process: call wait() (or wait_with_output()) to reap it. A child spawned
// with `register_child` stays in the child list until it is reaped, so
// process::kill_process_tree ends it if this process exits first.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace orv::process {

// What one standard stream of the child is connected to.
enum class Stdio {
  inherit,  // the same stream as this process
  null,     // /dev/null
  pipe,     // a pipe whose other end this process holds
};

// One change to the environment the child starts with: set `name` to
// `value`, or remove `name` when `value` is empty (nullopt).
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

struct SpawnOptions {
  // The child's argument vector, argv[0] included. Must not be empty.
  std::vector<std::string> argv;
  // The program to run; argv[0] when unset. With a "/" it is a path
  // (relative paths are taken from `cwd` when given), without one it is
  // looked up on the PATH of the child's environment.
  std::optional<std::string> program;
  // Working folder of the child; this process's own when unset.
  std::optional<std::filesystem::path> cwd;
  // Applied in order over a copy of this process's environment.
  std::vector<EnvChange> env;
  Stdio in = Stdio::inherit;
  Stdio out = Stdio::inherit;
  Stdio err = Stdio::inherit;
  // Enter the child's pid in the child list (process/children.h) until the
  // child is reaped through this object.
  bool register_child = false;
  // Start the child as the leader of a process group of its own (its pgid
  // is its pid), so the caller can signal it and everything it started.
  bool new_process_group = false;
  // End the child with SIGTERM when the thread that started it ends
  // (PR_SET_PDEATHSIG), so a child outlives neither a crash nor a kill -9 of
  // this process. SIGTERM rather than SIGKILL: an orv-core child catches it
  // and ends the processes it started before exiting, which a SIGKILL would
  // leave behind; a plain program ends on it all the same. The signal is
  // tied to the starting *thread*, not the process: set it only where that
  // thread waits for the child (as a bounded run does). A child whose parent
  // is already gone when it starts exits with 127 before running anything.
  // Starts the child through fork and exec instead of posix_spawn, which
  // cannot set the signal; everything else behaves the same.
  bool die_with_parent = false;
};

struct ExitStatus {
  // The exit code when the child exited; 128 + the signal number when a
  // signal ended it (the shell's convention).
  int code = 0;
  // The signal that ended the child, 0 when it exited by itself.
  int signal = 0;
  bool success() const { return signal == 0 && code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// The outcome of a child run to completion: its status and whatever it wrote
// to the streams that were piped (empty for the others).
struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // This process's ends of the piped streams; -1 for streams not piped or
  // already closed. The Child keeps ownership.
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  // Closes the write end of the child's standard input (the child sees EOF).
  void close_stdin();
  // Hand a pipe end over to the caller, who then closes it; -1 when that
  // stream is not piped or was already handed over.
  int take_stdin() { return std::exchange(in_, -1); }
  int take_stdout() { return std::exchange(out_, -1); }
  int take_stderr() { return std::exchange(err_, -1); }

  // Blocks until the child ends and reaps it; later calls return the same
  // status. Fails only when the child cannot be waited for (e.g. it was
  // reaped elsewhere).
  Result<ExitStatus> wait();
  // The status when the child has ended (reaping it), nothing while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  // Sends `signal` to the child; a no-op once the child has been reaped.
  Status kill(int signal = SIGKILL);
  // Writes `input` to a piped standard input and closes it, reads piped
  // standard output and error to their ends (without the deadlock of reading
  // them one after the other), then waits for the child.
  Result<Output> wait_with_output(std::string_view input = {});

 private:
  friend Result<Child> spawn(const SpawnOptions& options);
  Child() = default;
  void mark_reaped(int raw_status);
  void close_pipes();

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool registered_ = false;
  bool reaped_ = false;
  ExitStatus status_;
};

// Starts a child process. Fails with "start <program>" over the system's
// error when the program cannot be found or started (no exception, no crash).
Result<Child> spawn(const SpawnOptions& options);

// spawn() followed by wait_with_output(input).
Result<Output> run(const SpawnOptions& options, std::string_view input = {});

}  // namespace orv::process
