// Bounded child runs; see bounded_run.h.
#include "process/bounded_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

#include "process/children.h"
#include "process/pipe_signal.h"

namespace orv::process {
namespace {

using Clock = std::chrono::steady_clock;

struct Stream {
  int fd = -1;
  std::string* kept = nullptr;
  std::uint64_t* dropped = nullptr;
};

// The child's standard input while there is still some of `data` to write.
struct Feed {
  int fd = -1;
  std::string_view data;
  std::size_t written = 0;
  PipeSignalGuard* guard = nullptr;

  void close() {
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
  // One non-blocking write; the feed ends when all is written or the child
  // can take no more (EPIPE: it has closed its end or ended).
  void step() {
    const ssize_t w = ::write(fd, data.data() + written, data.size() - written);
    if (w > 0) written += static_cast<std::size_t>(w);
    if (w < 0 && errno == EPIPE && guard) guard->raised();
    if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == data.size()) close();
  }
};

bool has_exited(pid_t pid);

// Reads whatever the open streams have until both reach their end or
// `until` passes; with `leader` set, also until that child has ended and
// its streams hold nothing more.
void drain(Stream (&streams)[2], std::size_t cap, Clock::time_point until, Feed& feed,
           pid_t leader = -1) {
  char buf[65536];
  bool leader_gone = false;
  while (streams[0].fd >= 0 || streams[1].fd >= 0 || feed.fd >= 0) {
    const auto now = Clock::now();
    if (now >= until) return;
    if (leader > 0 && !leader_gone) leader_gone = has_exited(leader);
    long long left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    if (leader_gone) left = -1;  // one pass over what is already there
    else if (leader > 0) left = std::min<long long>(left, 49);
    pollfd fds[3];
    Stream* owners[3] = {};
    nfds_t n = 0;
    for (Stream& s : streams) {
      if (s.fd < 0) continue;
      fds[n] = {s.fd, POLLIN, 0};
      owners[n++] = &s;
    }
    if (feed.fd >= 0) fds[n++] = {feed.fd, POLLOUT, 0};
    const int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left + 1, 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0 && leader_gone) return;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (owners[i] == nullptr) {
        feed.step();
        continue;
      }
      Stream& s = *owners[i];
      const ssize_t got = ::read(s.fd, buf, sizeof buf);
      if (got > 0) {
        const auto size = static_cast<std::size_t>(got);
        const std::size_t room = s.kept->size() < cap ? cap - s.kept->size() : 0;
        const std::size_t keep = std::min(room, size);
        s.kept->append(buf, keep);
        *s.dropped += size - keep;
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(s.fd);
        s.fd = -1;
      }
    }
  }
}

// True once the child has ended, without reaping it: an unreaped child keeps
// its pid, so its process group id cannot be handed to anyone else while we
// may still signal the group.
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

}  // namespace

Result<BoundedOutput> run_bounded(SpawnOptions options, const RunLimits& limits,
                                  std::optional<std::string_view> input) {
  options.out = Stdio::pipe;
  options.err = Stdio::pipe;
  if (input) options.in = Stdio::pipe;
  options.new_process_group = true;
  PipeSignalGuard pipe_guard;
  auto child = spawn(options);
  if (!child) return std::unexpected(child.error());

  BoundedOutput run;
  const pid_t pid = child->pid();
  Stream streams[2] = {{child->take_stdout(), &run.out, &run.out_dropped},
                       {child->take_stderr(), &run.err, &run.err_dropped}};
  Feed feed;
  if (input) {
    feed = {child->take_stdin(), *input, 0, &pipe_guard};
    if (feed.fd >= 0) ::fcntl(feed.fd, F_SETFL, ::fcntl(feed.fd, F_GETFL) | O_NONBLOCK);
    if (input->empty()) feed.close();
  }
  const auto deadline = Clock::now() + limits.time_limit;
  drain(streams, limits.stream_cap, deadline, feed, limits.end_with_leader ? pid : -1);
  // What is not written by the limit is not written.
  feed.close();
  const bool streams_open = streams[0].fd >= 0 || streams[1].fd >= 0;
  run.timed_out = limits.end_with_leader ? !wait_exit(pid, deadline)
                                         : streams_open || !wait_exit(pid, deadline);
  if (run.timed_out) {
    if (limits.term_grace.count() > 0) {
      ::kill(-pid, SIGTERM);
      const auto grace = Clock::now() + limits.term_grace;
      drain(streams, limits.stream_cap, grace, feed);
      wait_exit(pid, grace);
    }
    // The leader is not reaped yet, so its pid and group id still name this
    // run's processes; descendants that left the group are found by parent.
    kill_tree_of(static_cast<std::uint32_t>(pid));
    ::kill(-pid, SIGKILL);
  }
  for (Stream& s : streams)
    if (s.fd >= 0) ::close(std::exchange(s.fd, -1));
  auto status = child->wait();
  if (!status) return std::unexpected(status.error());
  run.status = *status;
  return run;
}

}  // namespace orv::process
