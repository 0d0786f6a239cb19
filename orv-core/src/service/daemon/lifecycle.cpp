// Stop, background start, install and uninstall of the project's daemon;
// see lifecycle.h.
#include "daemon/lifecycle.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "daemon/detached_launch.h"
#include "channel/socket_endpoint.h"
#include "daemon/startup.h"
#include "channel/pipe_name.h"
#include "process/children.h"
#include "process/proc_stat.h"
#include "project/output.h"
#include "project/state_folder.h"
#include "system_log/system_log.h"
#include "util/advisory_lock.h"
#include "util/env.h"
#include "util/file.h"
#include "util/fd.h"
#include "util/private_dir.h"
#include "util/text.h"

extern char** environ;

namespace orv::daemon {
namespace {

using util::Fd;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string os_error(int err) { return std::system_category().message(err); }

bool debug_on() { return env::get("DEBUG").has_value(); }

// The parse of a pid file's trimmed text: an optional sign, then decimal
// digits that fit 32 bits.
Result<std::int32_t> parse_pid(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fail("invalid digit found in string");
  for (char c : digits)
    if (c < '0' || c > '9') return fail("invalid digit found in string");
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > std::int64_t{INT32_MAX} + 1) break;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return fail("number too large to fit in target type");
  if (value < INT32_MIN) return fail("number too small to fit in target type");
  return static_cast<std::int32_t>(value);
}

// A daemon of this build, or of one since replaced on disk.
bool runs_this_program(pid_t pid) {
  const auto id = static_cast<std::uint32_t>(pid);
  if (process::runs_own_executable(id)) return true;
  const auto theirs = process::executable_of(id);
  const auto ours = process::executable_of(static_cast<std::uint32_t>(::getpid()));
  return theirs && ours && *theirs == *ours;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

std::optional<std::string> environ_value(pid_t pid, std::string_view name) {
  auto raw = util::read_file(fmt::format("/proc/{}/environ", pid));
  if (!raw) return std::nullopt;
  const std::string prefix = std::string(name) + "=";
  for (const std::string& entry : process::split_cmdline(*raw))
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  return std::nullopt;
}

// `daemon start` and `worker start` serve the project of their working
// folder or of their ORV_PROJECT_PATH; the daemon also that of the
// workspace folder it was given.
bool works_in(pid_t pid, const fs::path& root, const std::vector<std::string>& args) {
  std::error_code ec;
  const fs::path cwd = fs::read_symlink(fmt::format("/proc/{}/cwd", pid), ec);
  if (!ec && same_folder(cwd, root)) return true;
  for (std::size_t i = 3; i < args.size(); ++i) {
    std::optional<fs::path> workspace;
    if (args[i] == "--workspace" && i + 1 < args.size()) workspace = args[i + 1];
    if (args[i].starts_with("--workspace=")) workspace = args[i].substr(12);
    if (!workspace) continue;
    if (workspace->is_relative() && !ec) workspace = cwd / *workspace;
    if (same_folder(project_root_from_workspace(*workspace), root)) return true;
  }
  if (auto project = environ_value(pid, "ORV_PROJECT_PATH"); project && !project->empty()) {
    fs::path p(*project);
    if (p.is_relative() && !ec) p = cwd / p;
    return same_folder(p, root);
  }
  return false;
}

enum class Exit { running, zombie, gone };

// How far the process is with its exit. The kernel shows a leader whose
// own thread has ended as a zombie while its other threads still wind down
// (the last of them tears the address space down), so a zombie counts as
// exited only once its task list holds nothing but itself.
Exit exit_state(pid_t pid, std::uint32_t* parent = nullptr) {
  auto stat = process::read_proc_stat(static_cast<std::uint32_t>(pid));
  if (!stat) return Exit::gone;
  if (parent) *parent = stat->ppid;
  if (stat->state != 'Z' && stat->state != 'X' && stat->state != 'x') return Exit::running;
  std::error_code ec;
  std::size_t threads = 0;
  for (fs::directory_iterator it(fmt::format("/proc/{}/task", pid), ec), end; !ec && it != end;
       it.increment(ec))
    ++threads;
  return threads > 1 ? Exit::running : Exit::zombie;
}

// Until the process has exited, at most `limit`. An orphan's zombie is
// then given a moment for init to collect it, so that nothing of the
// daemon is listed when the stop reports it gone; a zombie whose parent is
// another program waits for that program, which is none of ours.
bool wait_exited(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::uint32_t parent = 0;
  Exit state;
  while ((state = exit_state(pid, &parent)) == Exit::running) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  const auto reap_deadline = std::chrono::steady_clock::now() + 5s;
  while (state == Exit::zombie && parent == 1 && std::chrono::steady_clock::now() < reap_deadline) {
    std::this_thread::sleep_for(20ms);
    state = exit_state(pid, &parent);
  }
  return true;
}

// The address a client connects to for a socket file of the project (the
// short fallback path for a long one).
fs::path endpoint_of(const fs::path& socket_path) {
  auto endpoint = channel::socket_endpoint(socket_path);
  return endpoint ? *endpoint : socket_path;
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string stale_pid_text(std::string_view pid_file_name, std::int32_t pid) {
  return fmt::format("{} names pid {}, which is not running \u2014 stale pid file, nothing to stop",
                     pid_file_name, pid);
}

std::optional<std::string> not_this_process(pid_t pid, const fs::path& root, std::string_view role) {
  if (pid <= 0) return "not a process id";
  if (!util::advisory_lock_held(root / ".orv" / fmt::format("{}.lock", role)))
    return fmt::format("the {} lock is not held", role);
  if (!process::process_running(static_cast<std::uint32_t>(pid))) return "no such process";
  struct stat proc {};
  if (::stat(fmt::format("/proc/{}", pid).c_str(), &proc) != 0 || proc.st_uid != ::geteuid())
    return "another user's process";
  if (!runs_this_program(pid)) return "another program";
  const auto args = process::read_cmdline(static_cast<std::uint32_t>(pid));
  const std::string started = fmt::format("not `{} start`", role);
  if (args.size() < 3 || args[1] != role || args[2] != "start") return started;
  for (std::size_t i = 3; i < args.size(); ++i)
    if (args[i] == "--background") return started;
  if (!works_in(pid, root, args)) return "another project";
  return std::nullopt;
}

std::optional<std::string> not_this_daemon(pid_t pid, const fs::path& root) {
  return not_this_process(pid, root, "daemon");
}

Status stop_by_pid_file(const fs::path& root, std::string_view role, const StopOptions& options) {
  const std::string pid_file = fmt::format("{}.pid", role);
  const fs::path pid_path = root / ".orv" / pid_file;
  auto text = util::read_file(pid_path);
  if (!text)
    return fail(Error(text.error().message())
                    .context(fmt::format("{} not found ({} not running?)", pid_file, role)));
  auto pid = parse_pid(util::trim(*text));
  if (!pid) return fail(pid.error().context(fmt::format("invalid pid in {}", pid_file)));

  // Only this project's process of the role is ever signalled; anything
  // else the file names (a recycled pid, another user's process) is left
  // alone.
  if (not_this_process(*pid, root, role)) return fail(stale_pid_text(pid_file, *pid));

  if (::kill(*pid, SIGTERM) != 0 && errno != ESRCH)
    return fail(Error(os_error(errno)).context(fmt::format("signal pid {}", *pid)));
  if (!wait_exited(*pid, options.grace)) {
    project::print_error_text(
        fmt::format("[{}] pid {} did not exit within {} ms of SIGTERM — killing its process tree\n",
                    role, *pid, options.grace.count()));
    process::kill_tree_of(static_cast<std::uint32_t>(*pid));
    if (!wait_exited(*pid, options.kill_wait))
      return fail(fmt::format("pid {} is still running {} ms after SIGKILL; {} kept", *pid,
                              options.kill_wait.count(), pid_file));
  }
  std::error_code ignored;
  fs::remove(pid_path, ignored);
  project::print_error_text(fmt::format("[{}] stopped pid {} (and its children)\n", role, *pid));
  return {};
}

Status daemon_stop(const fs::path& root, const StopOptions& options) {
  return stop_by_pid_file(root, "daemon", options);
}

Status daemon_ensure(const fs::path& root, const EnsureOptions& options) {
  const fs::path dot_orv = root / ".orv";
  if (auto ec = project::create_state_folder(root))
    return fail(Error(ec.message()).context(fmt::format("creating {}", util::path_text(dot_orv))));

  // Kept open until the routine returns; no lock is taken on it, so a
  // daemon that starts meanwhile is not turned away by this probe.
  const fs::path lock_path = dot_orv / "daemon.lock";
  Fd lock(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return fail(Error(os_error(errno)));

  const fs::path daemon_endpoint = endpoint_of(dot_orv / "daemon.sock");
  if (entry_exists(daemon_endpoint) && channel::socket_alive(daemon_endpoint)) {
    if (debug_on())
      project::print_error_text("[qo daemon] already running (socket alive), skipping\n");
    return {};
  }

  fs::path program;
  if (options.program) {
    program = *options.program;
  } else {
    auto exe = own_executable();
    if (!exe) return fail(exe.error().context("cannot find own binary"));
    program = *std::move(exe);
  }
  if (auto started = launch_detached(program, {"daemon", "start"}, root, std::nullopt); !started)
    return fail(started.error().context("failed to spawn daemon"));

  if (!channel::socket_alive(endpoint_of(dot_orv / "worker.sock"))) {
    auto worker = launch_detached(program, {"worker", "start"}, root, "ORV_WORKER_SOCKET_SEARCH=1");
    if (!worker && debug_on())
      project::print_error_text(
          fmt::format("[qo daemon] failed to spawn worker: {}\n", worker.error().chain()));
  }
  return {};
}

Result<fs::path> unit_folder() {
  if (auto config = env::get("XDG_CONFIG_HOME"); config && fs::path(*config).is_absolute())
    return fs::path(*config) / "systemd" / "user";
  if (auto home = env::get("HOME"); home && !home->empty())
    return fs::path(*home) / ".config" / "systemd" / "user";
  return fail("no config/home dir");
}

Status daemon_uninstall() {
  auto folder = unit_folder();
  if (!folder) return fail(folder.error());
  struct Unit {
    std::string_view name;
    bool legacy;
  };
  for (const Unit unit : {Unit{"orv-daemon.service", false}, Unit{"qo-daemon.service", true}}) {
    const fs::path path = *folder / unit.name;
    std::error_code ec;
    const bool exists = fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
    if (!exists) {
      if (!unit.legacy)
        project::print_line(fmt::format("No systemd unit found at {}", util::path_text(path)));
      continue;
    }
    if (!fs::remove(path, ec) && ec) return fail(Error(ec.message()));
    project::print_line(
        fmt::format("Removed {}{}", unit.legacy ? "legacy unit " : "", util::path_text(path)));
    project::print_line(fmt::format("If running: systemctl --user stop {}", unit.name));
  }
  return {};
}

Status daemon_install() {
  project::print_line("The daemon is now started manually: ./orv-core daemon start");
  project::print_line("It runs periodic memory extraction (flush every N seconds).");
  project::print_line("Configure interval in .orv/workspace/memory.toml [daemon] section.");
  (void)daemon_uninstall();
  return {};
}

Result<fs::path> own_executable() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error(ec.message()).context("read /proc/self/exe"));
  return exe;
}

}  // namespace orv::daemon
