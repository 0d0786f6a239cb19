// qc_workspace_run_command; see workspace_command.h.
#include "mcp_server/workspace_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "mcp_server/workspace_files.h"
#include "process/spawn.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::mcp_server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kDefaultTimeoutSecs = 120;
constexpr std::int64_t kMaxTimeoutSecs = 600;
constexpr std::size_t kStreamCap = 1024 * 1024;
constexpr auto kTermGrace = std::chrono::seconds(2);
constexpr int kTimedOutCode = 124;

std::int64_t timeout_secs(const nlohmann::json& arguments) {
  if (!arguments.is_object()) return kDefaultTimeoutSecs;
  auto it = arguments.find("timeout_secs");
  if (it == arguments.end() || !it->is_number_integer()) return kDefaultTimeoutSecs;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMaxTimeoutSecs) ? kMaxTimeoutSecs
                                                           : std::max<std::int64_t>(1, u);
  }
  return std::clamp<std::int64_t>(it->get<std::int64_t>(), 1, kMaxTimeoutSecs);
}

// One output stream: its first kStreamCap bytes and a count of the rest.
struct Capture {
  int fd = -1;
  std::string kept;
  std::uint64_t dropped = 0;

  void take(const char* data, std::size_t n) {
    const std::size_t room = kept.size() < kStreamCap ? kStreamCap - kept.size() : 0;
    const std::size_t keep = std::min(room, n);
    kept.append(data, keep);
    dropped += n - keep;
  }
  std::string text() const {
    std::string out = util::to_valid_utf8(kept);
    if (dropped > 0) out += fmt::format("\n[\u2026 {} more bytes]\n", dropped);
    return out;
  }
};

// Reads whatever the open streams have until both reach their end or
// `until` passes.
void drain(Capture& out, Capture& err, Clock::time_point until) {
  char buf[65536];
  while (out.fd >= 0 || err.fd >= 0) {
    const auto now = Clock::now();
    if (now >= until) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    pollfd fds[2];
    nfds_t n = 0;
    Capture* owners[2];
    for (Capture* c : {&out, &err}) {
      if (c->fd < 0) continue;
      fds[n] = {c->fd, POLLIN, 0};
      owners[n++] = c;
    }
    int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left + 1, 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t got = ::read(owners[i]->fd, buf, sizeof buf);
      if (got > 0) {
        owners[i]->take(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(owners[i]->fd);
        owners[i]->fd = -1;
      }
    }
  }
}

// True once the child has ended, without reaping it: an unreaped child keeps
// its pid, so its process group id cannot be handed to anyone else while
// we may still signal the group.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid == pid;
    if (errno != EINTR) return true;
  }
}

bool wait_exit(pid_t pid, Clock::time_point until) {
  while (!has_exited(pid)) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Result<nlohmann::json> tool_workspace_run_command(const nlohmann::json& arguments) {
  if (!arguments.is_object()) return fail("command required");
  auto it = arguments.find("command");
  if (it == arguments.end() || !it->is_string()) return fail("command required");
  const std::string command = it->get<std::string>();
  const std::int64_t limit = timeout_secs(arguments);

  process::SpawnOptions options;
  options.argv = {"sh", "-c", command};
  options.cwd = workspace_root();
  // The command runs with the server's environment less orv's own secrets.
  options.env = {{"ORV_TOKEN", std::nullopt}, {"QO_TOKEN", std::nullopt}};
  options.in = process::Stdio::null;
  options.out = process::Stdio::pipe;
  options.err = process::Stdio::pipe;
  options.register_child = true;
  options.new_process_group = true;
  auto child = process::spawn(options);
  if (!child) return std::unexpected(child.error());

  const pid_t pid = child->pid();
  Capture out{child->take_stdout()};
  Capture err{child->take_stderr()};
  const auto deadline = Clock::now() + std::chrono::seconds(limit);

  drain(out, err, deadline);
  bool timed_out = (out.fd >= 0 || err.fd >= 0) || !wait_exit(pid, deadline);
  if (timed_out) {
    ::kill(-pid, SIGTERM);
    const auto grace = Clock::now() + kTermGrace;
    drain(out, err, grace);
    wait_exit(pid, grace);
    // Whatever is left of the group goes now; the leader is not reaped yet,
    // so the group id still names this command's processes.
    ::kill(-pid, SIGKILL);
    close_fd(out.fd);
    close_fd(err.fd);
  }
  auto status = child->wait();
  if (!status) return std::unexpected(status.error());

  std::string err_text = err.text();
  int code = status->code;
  if (timed_out) {
    code = kTimedOutCode;
    if (!err_text.empty() && err_text.back() != '\n') err_text += '\n';
    err_text += fmt::format("timed out after {}s; the command was stopped\n", limit);
  }
  return text_result(fmt::format("exit_code: {}\nstdout:\n{}\nstderr:\n{}", code, out.text(), err_text));
}

}  // namespace orv::mcp_server
