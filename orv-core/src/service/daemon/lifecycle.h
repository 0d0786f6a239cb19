// The routines behind the daemon's lifecycle commands: stopping the
// project's daemon (or worker) by its pid file, starting one in the background unless
// one answers already, and the `install` / `uninstall` pair, which only
// clears away user-level service units of an earlier layout.
//
// Every routine blocks, keeps no state between calls and may run from any
// thread; output goes to this process's standard output and error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::daemon {

// "<pid file name> names pid <pid>, which is not running — stale pid file,
// nothing to stop".
std::string stale_pid_text(std::string_view pid_file_name, std::int32_t pid);

// Why `pid` is not the daemon of `root`, or nothing when it is: the daemon
// lock (`<root>/.orv/daemon.lock`) is held, the process lives, runs this
// very program (or the file it was started from, since replaced) as this
// user with the arguments `daemon start`, and works in `root` (its working
// folder, its ORV_PROJECT_PATH, or the project of its `--workspace`).
std::optional<std::string> not_this_daemon(pid_t pid, const std::filesystem::path& root);
// The same test for the long-lived process of `role` ("daemon", "worker"):
// the lock `<role>.lock` held, this program run as `<role> start` without
// `--background`, for `root`.
std::optional<std::string> not_this_process(pid_t pid, const std::filesystem::path& root,
                                            std::string_view role);

struct StopOptions {
  // How long the daemon may take over its graceful shutdown after SIGTERM
  // before its process tree is killed.
  std::chrono::milliseconds grace{10000};
  // How long the killed tree may take to be gone.
  std::chrono::milliseconds kill_wait{2000};
};

// `daemon stop`: reads `<root>/.orv/daemon.pid` ("daemon.pid not found
// (daemon not running?)", "invalid pid in daemon.pid"), and when the pid is
// this project's daemon (not_this_daemon) sends it SIGTERM and returns only
// once the process has exited: every thread of it ended (and, for an orphan,
// up to 5 s more for init to collect it). Past the grace it prints "[daemon]
// pid <pid> did not exit within <grace> ms of SIGTERM — killing its process
// tree" and kills the tree; a process still running `kill_wait` after that
// is the error "pid <pid> is still running <kill_wait> ms after SIGKILL;
// daemon.pid kept". Else it removes the pid file and prints "[daemon]
// stopped pid <pid> (and its children)" to standard error. Any other pid is
// the stale-pid-file error, nothing is signalled and the pid file stays.
Status daemon_stop(const std::filesystem::path& root, const StopOptions& options = {});

// The stop above for the process of `role` ("daemon", "worker"): its pid
// file `<role>.pid`, its messages worded with the role ("[worker] stopped
// pid …", "worker.pid not found (worker not running?)", …) and the process
// test not_this_process.
Status stop_by_pid_file(const std::filesystem::path& root, std::string_view role,
                        const StopOptions& options);

struct EnsureOptions {
  // The program started as daemon and worker; this process's own
  // executable when unset.
  std::optional<std::filesystem::path> program;
};

// Unless the daemon's socket answers: starts `<program> daemon start` in
// `root`, detached (a session of its own, standard input and output on
// /dev/null, standard error appended to `.orv/system.log`), and, when the
// worker's socket is silent too, `<program> worker start` the same way with
// ORV_WORKER_SOCKET_SEARCH=1. Neither is waited for. Creates `.orv` (0700)
// and `daemon.lock` (0600) when missing. Errors: the folder's or the lock
// file's system error, "cannot find own binary", "failed to spawn daemon";
// a worker that cannot be started is only a DEBUG line.
Status daemon_ensure(const std::filesystem::path& root, const EnsureOptions& options = {});

// The folder of user-level service units: $XDG_CONFIG_HOME (when absolute)
// or $HOME/.config, joined with "systemd/user"; "no config/home dir" when
// neither is known.
Result<std::filesystem::path> unit_folder();

// `daemon uninstall`: removes `orv-daemon.service` and the legacy
// `qo-daemon.service` from the unit folder, reporting each on standard
// output; a unit that cannot be removed is the system's error.
Status daemon_uninstall();

// `daemon install`: prints how the daemon is started now, then runs
// daemon_uninstall and ignores its outcome. Always succeeds.
Status daemon_install();

// This process's executable (/proc/self/exe).
Result<std::filesystem::path> own_executable();

}  // namespace orv::daemon
