// The gateway and the auxiliary web surfaces: their table, probes, pid
// files, detached starts with health polling, and stops that signal only
// what was started there.
#include "service_control/surfaces.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "channel/detached_launch.h"
#include "process/bounded_run.h"
#include "process/children.h"
#include "process/proc_stat.h"
#include "process_registry/process_registry.h"
#include "project/gateway_port.h"
#include "project/output.h"
#include "service_control/http_probe.h"
#include "service_control/node_runtime.h"
#include "util/atomic_write.h"
#include "util/env.h"
#include "util/fd.h"
#include "util/file.h"
#include "util/private_dir.h"
#include "util/text.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kGatewayProbe = 800ms;
constexpr auto kSurfaceProbe = 1500ms;
// The time a process group has between TERM and KILL.
constexpr auto kStopGrace = 5s;

fs::path console_folder(const fs::path& root) { return root / "MCP-servers" / "orv-console"; }
fs::path gateway_pid_file(const fs::path& root) { return root / ".orv" / "run" / "gateway.pid"; }
fs::path system_log_path(const fs::path& root) { return root / ".orv" / "system.log"; }

std::string os_error(int err) { return std::system_category().message(err); }

// The parent folder is made before the one inside it. Results are dropped here, and a missing
// folder shows up when a file in it is opened or written.
void ensure_private_dirs(const fs::path& root, std::string_view sub) {
  (void)util::create_private_dir(root / ".orv");
  (void)util::create_private_dir(root / ".orv" / sub);
}

// Opens `path` for appending, creating it owner-only; the errno on failure.
std::expected<int, int> open_log(const fs::path& path) {
  // Appending keeps the output of earlier runs and lets several writers share the file without
  // overwriting each other. The mode applies only when the file is created, so an existing log
  // keeps its permissions.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

// Starts `argv` detached in `cwd` (a session of its own, so its pid is the
// id of its process group), standard input on /dev/null and both outputs
// on `log_fd`. A thread reaps it should it end while this process runs.
std::expected<pid_t, int> launch(std::vector<std::string> argv, const fs::path& cwd,
                                 std::vector<std::string> env, int log_fd) {
  channel::DetachedLaunch launch{.argv = std::move(argv), .cwd = cwd, .out_fd = log_fd, .err_fd = log_fd,
                                 .env = std::move(env)};
  auto started = channel::launch_detached(launch);
  if (!started) return started;
  // The pid is captured by value because the thread outlives this call. Without the wait, an ended
  // child would stay a zombie, and group_alive would go on counting its group as alive. If this
  // process ends first, the child is no longer its to reap.
  std::thread([pid = *started] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return started;
}

// Builds "NAME=value" strings, the piece's own entries first and the caller's after them. A change
// without a value asks for a removal, which this form cannot express, so it is left out.
std::vector<std::string> env_entries(std::vector<std::pair<std::string, std::string>> own, const ExtraEnv& extra) {
  std::vector<std::string> out;
  for (auto& [name, value] : own) out.push_back(name + "=" + value);
  for (const process::EnvChange& change : extra)
    if (change.value) out.push_back(change.name + "=" + *change.value);
  return out;
}

// The outcome is dropped because the process already runs. Later stops find it only through this
// file.
void write_pid(const fs::path& path, pid_t pid) {
  (void)util::write_file_atomically(path, std::to_string(pid), {.mode = 0600});
}

// Whether `pid` is a live process of this user whose arguments name
// `script` (a relative argument read against the process's own working
// folder): what a start here left running, not a recycled id.
bool runs_script(std::int32_t pid, const fs::path& script) {
  // This also protects stop_group, which signals the negated pid: for pid 1 that would be -1,
  // meaning every process this user may signal, and 0 would mean the caller's own group.
  if (pid <= 1) return false;
  const auto id = static_cast<std::uint32_t>(pid);
  if (!process::process_running(id)) return false;
  const auto owner = process::owner_of(id);
  if (!owner || *owner != ::geteuid()) return false;
  std::error_code ec;
  // On failure the path stays empty. Relative arguments are then skipped below, while absolute
  // ones can still match.
  const fs::path cwd = fs::read_symlink(fmt::format("/proc/{}/cwd", pid), ec);
  const std::vector<std::string> args = process::read_cmdline(id);
  // Argument 0 is the program itself, so the search starts after it. The gateway runs with
  // "dist/index.js" in the console folder, and joining the two gives the full path its stop looks
  // for.
  for (std::size_t i = 1; i < args.size(); ++i) {
    fs::path arg(args[i]);
    if (arg.is_relative()) {
      if (cwd.empty()) continue;
      arg = cwd / arg;
    }
    // Compares the files behind the paths and not their spelling, so links and ".." still match.
    // An argument that names no file, such as an option, sets the error code and counts as no
    // match.
    if (fs::equivalent(arg, script, ec)) return true;
  }
  return false;
}

// Signal 0 only tests for existence. EPERM means that the group exists but may not be signalled,
// so it counts as alive.
bool group_alive(pid_t pgid) { return ::kill(-pgid, 0) == 0 || errno == EPERM; }

// TERM to the process group, up to 5 s for it to end, then KILL to the
// group and to whatever the leader started outside it.
void stop_group(pid_t pid) {
  // When the group cannot be signalled, for instance because the pid leads no group, the process
  // alone gets the TERM.
  if (::kill(-pid, SIGTERM) != 0) (void)::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  while (std::chrono::steady_clock::now() < deadline) {
    // Both must be gone: helpers in the group can outlive the leader, and a leader without a group
    // of its own is seen only by its pid.
    if (!group_alive(pid) && !process::process_running(static_cast<std::uint32_t>(pid))) return;
    std::this_thread::sleep_for(50ms);
  }
  // The tree goes first, while the leader may still be there to trace it from. Once a leader is
  // dead its children get another parent and can no longer be found through it.
  process::kill_tree_of(static_cast<std::uint32_t>(pid));
  (void)::kill(-pid, SIGKILL);
}

// Reads the pid file of a piece started from `script`; stops the process
// when it is ours, else says so. The file is removed whenever it held a
// pid. True when something was stopped.
bool stop_by_pid_file(const fs::path& pid_file, const fs::path& script, std::string_view label) {
  const std::optional<std::int32_t> pid = read_pid_file(pid_file);
  if (!pid) return false;
  bool stopped = false;
  // The pid alone proves nothing, as the system may have given it to another process since. Only a
  // match on the script allows a signal.
  if (runs_script(*pid, script)) {
    stop_group(*pid);
    stopped = true;
  } else if (*pid > 1) {
    project::print_line(
        fmt::format("[service] ⚠️  {}: pid {} is not ours — stale pid file removed, nothing stopped", label, *pid));
  }
  std::error_code ec;
  // Removed after a stop and for a stale pid alike, so that the next stop does not meet the same
  // number again. A pid of 0 or 1 is dropped without a message.
  fs::remove(pid_file, ec);
  return stopped;
}

// Waits for xdg-open to end. A failure to run it is ignored, since the gateway is already up by
// then.
void open_browser(const std::string& url) {
  project::flush_stdout();
  process::SpawnOptions options;
  options.argv = {"xdg-open", url};
  options.in = process::Stdio::null;
  options.out = process::Stdio::null;
  options.err = process::Stdio::null;
  options.register_child = true;
  if (auto child = process::spawn(options)) (void)child->wait();
}

// The last ten lines of `log`, trimmed as a whole, each shown indented.
void print_log_tail(const fs::path& log) {
  auto text = util::read_file(log);
  if (!text) return;
  // The views point into `text`, which has to stay alive and unchanged until the lines are joined.
  std::vector<std::string_view> lines;
  std::string_view rest = *text;
  while (!rest.empty()) lines.push_back(util::next_line(rest));
  // With 25 lines the first 15 are dropped. The test keeps the iterator from going before the
  // beginning when there are fewer than ten.
  if (lines.size() > 10) lines.erase(lines.begin(), lines.end() - 10);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  // Trimming the joined text also drops blank lines at either end, so fewer than ten may be shown.
  // A log of white space prints nothing, not even the heading.
  const std::string_view tail = util::trim(joined);
  if (tail.empty()) return;
  project::print_line(fmt::format("           ── last 10 lines of {} ──", util::path_text(log)));
  std::string_view remaining = tail;
  while (!remaining.empty()) {
    std::string_view line = util::next_line(remaining);
    if (line.ends_with('\r')) line.remove_suffix(1);
    project::print_line(fmt::format("           {}", line));
  }
}

// Brings up one surface and prints what became of it. Nothing is returned, so one that fails does
// not keep the next from its turn.
void start_surface(const fs::path& root, const AuxSurface& surface, std::uint16_t web_port, const ExtraEnv& extra) {
  std::error_code ec;
  // A surface whose script is not there is passed over without a word.
  if (!fs::is_regular_file(surface.script, ec)) return;
  // An answer alone is not enough: the body must hold the surface's marker, so another program on
  // that port is not taken for it.
  if (auto body = probe_health(surface.port, surface.health_path, kSurfaceProbe);
      body && body->find(surface.marker) != std::string::npos) {
    project::print_line(fmt::format("[service] {} already running on :{}", surface.label, surface.port));
    return;
  }
  const auto node = node_runtime::find_node(root);
  if (!node) {
    project::print_line(fmt::format("[service] ⚠️  {} not started: {}", surface.label, node_runtime::kNoNodeText));
    return;
  }
  ensure_private_dirs(root, "logs");
  ensure_private_dirs(root, "run");
  auto log_fd = open_log(surface.log_file);
  if (!log_fd) {
    project::print_line(fmt::format("[service] ⚠️  {} not started: cannot open {}: {}", surface.label,
                                    util::path_text(surface.log_file), os_error(log_fd.error())));
    return;
  }
  // Closes this process's copy on every way out from here. The started process writes through its
  // own.
  const util::Fd log(*log_fd);
  project::print_line(fmt::format("[service] starting {} on :{}…", surface.label, surface.port));
  // Both surfaces are told the gateway's port and the brain console's port. For the brain console
  // BRAIN_PORT is listed twice, with the same value, as both come from the same lookup.
  std::vector<std::string> env = env_entries(
      {{"ORV_PROJECT_PATH", root.string()},
       {surface.port_env, std::to_string(surface.port)},
       {"WEB_PORT", std::to_string(web_port)},
       {"BRAIN_PORT", std::to_string(port_from_env("BRAIN_PORT", 8767))}},
      extra);
  auto pid = launch({node->string(), surface.script.string()}, root, std::move(env), log.get());
  if (!pid) {
    project::print_line(fmt::format("[service] ⚠️  {} failed to spawn: {}", surface.label, os_error(pid.error())));
    return;
  }
  // Written before the health checks, so that a surface that is slow or never answers can still be
  // stopped.
  write_pid(surface.pid_file, *pid);
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::this_thread::sleep_for(1s);
    if (auto body = probe_health(surface.port, surface.health_path, kSurfaceProbe);
        body && body->find(surface.marker) != std::string::npos) {
      project::print_line(fmt::format("[service] ✅ {} on :{}", surface.label, surface.port));
      return;
    }
  }
  // The process is not killed here. It and its pid file stay, and the log tail is printed to help
  // find the cause.
  project::print_line(
      fmt::format("[service] ❌ {} did not answer on :{} within 5s", surface.label, surface.port));
  print_log_tail(surface.log_file);
}

}  // namespace

// The order here is the order of both starting and stopping. `name` is what `only` is compared
// with and must agree with is_surface in stacks.cpp. Ports are read from the environment on each
// call, so a stop or status run must see the same variables as the start to probe the same ports.
std::vector<AuxSurface> aux_surfaces(const fs::path& root) {
  return {
      AuxSurface{.script = root / "MCP-servers" / "brain" / "dist" / "serve.js",
                 .pid_file = root / ".orv" / "run" / "brain.pid",
                 .log_file = root / ".orv" / "logs" / "brain-console.log",
                 .label = "brain console",
                 .name = "brain-console",
                 .port_env = "BRAIN_PORT",
                 .health_path = "/api/brain/overview",
                 .marker = "chunks_live",
                 .port = port_from_env("BRAIN_PORT", 8767)},
      AuxSurface{.script = root / "one" / "web" / "server.mjs",
                 .pid_file = root / ".orv" / "run" / "one.pid",
                 .log_file = root / ".orv" / "logs" / "orv-one.log",
                 .label = "orv one",
                 .name = "orv-one",
                 .port_env = "ORV_ONE_PORT",
                 .health_path = "/health",
                 .marker = "orv-one",
                 .port = port_from_env("ORV_ONE_PORT", 8768)},
  };
}

std::uint16_t port_from_env(std::string_view name, std::uint16_t fallback) {
  const std::optional<std::string> value = env::get(name);
  if (!value) return fallback;
  const std::string_view text = util::trim(*value);
  const auto number = util::parse_u64(text);
  // The bound keeps the cast below from cutting the number: 70000 would become 4464. Such a value,
  // like an unreadable one, gives the fallback.
  if (!number || *number > 65535) return fallback;
  return static_cast<std::uint16_t>(*number);
}

std::optional<std::int32_t> read_pid_file(const fs::path& path) {
  return process_registry::read_pid_file(path.parent_path(), path.filename().string());
}

// Asks this machine only. The limit is passed on as a count of milliseconds, and an empty result
// means that no usable answer came.
std::optional<std::string> probe_health(std::uint16_t port, std::string_view path, std::chrono::milliseconds limit) {
  return http_get_with_timeout(fmt::format("http://127.0.0.1:{}{}", port, path),
                               static_cast<std::uint64_t>(limit.count()));
}

std::string gateway_open_path(const fs::path& root) {
  std::error_code ec;
  (void)fs::status(root / ".orv" / "workspace" / ".gateway_opened", ec);
  // The error code is set when the marker does not exist, so the first opening goes to "/simple"
  // and later ones to "/". A marker that cannot be examined counts as missing.
  return ec ? "/simple" : "/";
}

void mark_gateway_opened(const fs::path& root) {
  const fs::path marker = root / ".orv" / "workspace" / ".gateway_opened";
  std::error_code ec;
  fs::create_directories(marker.parent_path(), ec);
  // Only the existence of the file counts, so it is left empty and closed at once. If it cannot be
  // made, the next opening goes to "/simple" again.
  util::Fd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

// Fails for what prevents a launch: no Node, no build, no log, no spawn. A gateway that was
// launched but does not answer in time gives a warning and still success.
Status start_gateway(const fs::path& root, bool no_browser, const ExtraEnv& extra) {
  const std::uint16_t port = project::gateway_web_port(root);
  // Any answer to the health request is taken as a running gateway, with no marker to look for as
  // the surfaces have.
  if (probe_health(port, "/health", kGatewayProbe)) {
    project::print_line(fmt::format("[service] gateway already healthy on :{}", port));
    return {};
  }
  const auto node = node_runtime::find_node(root);
  if (!node) return fail(std::string(node_runtime::kNoNodeText));
  const fs::path console = console_folder(root);
  std::error_code ec;
  if (!fs::is_regular_file(console / "dist" / "index.js", ec))
    return fail(fmt::format("gateway not built: {}/dist/index.js", util::path_text(console)));
  ensure_private_dirs(root, "run");
  const fs::path log_path = system_log_path(root);
  auto log_fd = open_log(log_path);
  if (!log_fd) return fail(Error(os_error(log_fd.error())).context(fmt::format("open {}", util::path_text(log_path))));
  const util::Fd log(*log_fd);
  project::print_line(fmt::format("[service] starting gateway on :{}…", port));

  std::vector<std::string> argv{node->string()};
  {
    // A Node that does not know the option refuses to start with it, so it is tried on a trivial
    // script first. Only a clean end within the limit adds it, and otherwise the gateway starts
    // without it.
    process::SpawnOptions probe;
    probe.argv = {node->string(), "--disable-sigusr1", "-e", "0"};
    probe.in = process::Stdio::null;
    auto ran = process::run_bounded(probe, {.time_limit = 5s});
    if (ran && !ran->timed_out && ran->status.success()) argv.push_back("--disable-sigusr1");
  }
  // Node reads its own options only before the script name, so this must follow them. The path is
  // relative to the console folder, which launch makes the working folder.
  argv.push_back("dist/index.js");
  std::vector<std::pair<std::string, std::string>> own{{"ORV_PROJECT_PATH", root.string()}};
  if (no_browser) own.emplace_back("ORV_NO_OPEN_BROWSER", "1");
  auto pid = launch(std::move(argv), console, env_entries(std::move(own), extra), log.get());
  if (!pid) return fail(Error(os_error(pid.error())).context("spawn gateway node"));
  // Recorded before the wait, so that stop_gateway can also find a gateway that never became
  // healthy.
  write_pid(gateway_pid_file(root), *pid);

  bool healthy = false;
  // Sleeps before each probe to give the process time to listen, and ends with the first healthy
  // answer.
  for (int attempt = 0; attempt < 15 && !healthy; ++attempt) {
    std::this_thread::sleep_for(1s);
    healthy = probe_health(port, "/health", kGatewayProbe).has_value();
  }
  if (!healthy) {
    project::print_line(
        fmt::format("[service] ⚠️  gateway not healthy within 15s — check {}", util::path_text(log_path)));
    return {};
  }
  project::print_line(fmt::format("[service] ✅ gateway healthy on :{}", port));
  if (!no_browser) {
    // The path has to be worked out before the marker is set on the next line, or the first
    // opening would already go to "/".
    open_browser(fmt::format("http://localhost:{}{}", port, gateway_open_path(root)));
    mark_gateway_opened(root);
  }
  return {};
}

void start_aux_surfaces(const fs::path& root, std::uint16_t gateway_web_port, std::optional<std::string_view> only,
                        const ExtraEnv& env) {
  // Without `only` every surface is started. A name that matches none starts nothing and prints
  // nothing.
  for (const AuxSurface& surface : aux_surfaces(root))
    if (!only || surface.name == *only) start_surface(root, surface, gateway_web_port, env);
}

void stop_aux_surfaces(const fs::path& root, std::optional<std::string_view> only) {
  for (const AuxSurface& surface : aux_surfaces(root)) {
    if (only && surface.name != *only) continue;
    const bool killed = stop_by_pid_file(surface.pid_file, surface.script, surface.label);
    const auto body = probe_health(surface.port, surface.health_path, kSurfaceProbe);
    const bool answers = body && body->find(surface.marker) != std::string::npos;
    if (killed || answers) project::print_line(fmt::format("[service] {} stopped (:{})", surface.label, surface.port));
  }
}

// Names the script by its full path, while the gateway was started with a relative one.
// runs_script brings the two together through the process's working folder.
void stop_gateway(const fs::path& root) {
  (void)stop_by_pid_file(gateway_pid_file(root), console_folder(root) / "dist" / "index.js", "gateway");
  project::print_line(fmt::format("[service] gateway stopped (:{})", project::gateway_web_port(root)));
}

}  // namespace orv::service
