// The listener, the event loops and the connection threads of a line
// server; see line_server.h.
#include "line_server/line_server.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "channel/socket_endpoint.h"
#include "daemon_link/line_protocol.h"
#include "util/exception_text.h"
#include "util/text.h"

namespace orv::line_server {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::atomic<int> g_open_connections{0};

// Loops serving one listener. A quick answer costs its loop some
// microseconds of work, so with fewer loops than clients at once the
// clients queue behind one another; an idle loop costs nothing but its
// thread. Nothing that waits ever runs on them.
constexpr int kLoops = 8;

// Replies bigger than the socket buffer wait for the client to read them;
// one that never reads must not hold its thread for ever.
constexpr int kSendLimitSecs = 30;

// After an error that would repeat at once (a full descriptor table).
constexpr auto kErrorPause = 100ms;

// A loop runs a job itself, saving the hand-off to a thread, only while at
// least this many other loops wait for events: new connections never wait
// for a job to end.
constexpr int kLoopsLeftWaiting = 2;

void log_line(const std::string& line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

std::string errno_text(int err) {
  return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

void log_accept_error(std::string_view prefix, std::string_view what) {
  log_line(fmt::format("{} accept error: {}\n", prefix, what));
}

Error os_failure(std::string_view what, const std::filesystem::path& path, int err) {
  return Error(fmt::format("{} {}: {}", what, util::path_text(path), errno_text(err)), err);
}

// Removes a socket (or a link to one) left at `path`; anything else there
// is not ours to remove.
Status clear_stale(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISSOCK(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return fail(Error(fmt::format("{} exists and is not a socket", util::path_text(path))));
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail(os_failure("removing", path, errno));
  return {};
}

// An accepted connection, counted while open. Its sending side is shut
// down before the close, so the client reads the reply to its end.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) { g_open_connections.fetch_add(1); }
  Connection(Connection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  ~Connection() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_WR);
    ::close(fd_);
    g_open_connections.fetch_sub(1);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::chrono::milliseconds time_left(Clock::time_point deadline) {
  return std::max(1ms, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Runs `body` on the connection under the send limit and reports its error
// or panic; the connection closes after.
void run_job(const ServicePtr& service, const Connection& conn, Job& body) {
  timeval send_limit{kSendLimitSecs, 0};
  ::setsockopt(conn.fd(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  Status outcome;
  try {
    outcome = body(conn.fd());
  } catch (...) {
    outcome = fail(Error(fmt::format("task panic: {}", util::exception_message(std::current_exception()))));
  }
  report(service->log_prefix(), outcome);
}

// Hands the connection to a thread of its own, which runs the job on it.
void on_own_thread(const ServicePtr& service, Connection conn, Job body) {
  try {
    service->run_on_thread([service, conn = std::move(conn), body = std::move(body)]() mutable {
      run_job(service, conn, body);
    });
  } catch (const std::system_error& e) {
    log_accept_error(service->log_prefix(), e.what());  // the connection closed with the job
  }
}

// Sends an at-once reply from the loop. The socket takes a short reply
// whole; whatever it does not take goes out from a thread.
void answer_here(const ServicePtr& service, Connection& conn, AtOnce& reply) {
  const std::string& bytes = reply.bytes;
  const ssize_t n = ::send(conn.fd(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n == static_cast<ssize_t>(bytes.size())) return;
  // A client that hung up before reading its answer is no news; any other
  // failure is met again, and told, by the thread.
  if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return;
  on_own_thread(service, std::move(conn),
                [service, label = std::move(reply.label),
                 rest = bytes.substr(n > 0 ? static_cast<std::size_t>(n) : 0)](int fd) -> Status {
                  service->write_rest(fd, label, rest);
                  return {};
                });
}

// How much of its request line a connection holds, looked at without
// taking it.
enum class LineState {
  partial,   // more is to come
  whole,     // a line, the end of input, or an error: reading it cannot wait
  too_much,  // a read buffer's worth and no line feed yet
};

LineState look_at(int fd, bool peer_done) {
  char buf[daemon_link::kReadBufferBytes];
  const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0)
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? LineState::partial
                                                                     : LineState::whole;
  if (n == 0 || std::memchr(buf, '\n', static_cast<std::size_t>(n))) return LineState::whole;
  if (static_cast<std::size_t>(n) == sizeof buf) return LineState::too_much;
  return peer_done ? LineState::whole : LineState::partial;
}

// What the loops of one listener share. accept_loop returns once every
// loop has seen the stop, but for those running a job then: each of these
// ends after its job without touching the listener again.
struct Loops {
  std::atomic<int> waiting_for_events{0};
  std::mutex mu;
  std::condition_variable changed;
  int serving = 0;  // loops started and not ended, less those running a job
  bool stopped = false;

  void end_one() {
    std::lock_guard lock(mu);
    --serving;
    changed.notify_all();
  }
  // A loop back from a job: false when the stop came meanwhile, so that it
  // ends at once, uncounted.
  bool back_from_job() {
    std::lock_guard lock(mu);
    if (stopped) return false;
    ++serving;
    return true;
  }
};

// One event loop: accepts connections off the shared listener, waits for
// their lines, answers, hands them off or runs their jobs itself. Owns its
// connections until then.
class EventLoop {
 public:
  // `runs_jobs`: the loop may run a job itself (not the one on accept_loop's
  // own thread, which must return soon after the stop).
  EventLoop(const Listener& listener, ServicePtr service, std::shared_ptr<Loops> loops, bool runs_jobs)
      : listener_(listener), service_(std::move(service)), loops_(std::move(loops)), runs_jobs_(runs_jobs) {}
  ~EventLoop() {
    if (epoll_ >= 0) ::close(epoll_);
  }
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Makes the epoll set once; run() makes it if this did not.
  void prepare() { (void)open(); }
  // Serves until the stop; false when it ended after a job, past the stop,
  // and so was no longer counted as serving.
  bool run();

 private:
  struct Waiting {
    Connection conn;
    Clock::time_point deadline;
  };

  bool open();
  void accept_one();
  void readable(int fd, bool peer_done);
  // `watched`: the connection is in this loop's epoll set.
  void go_on(Connection conn, Clock::time_point deadline, LineState state, bool watched);
  void expire(Clock::time_point now);
  int wait_ms(Clock::time_point now) const;
  // A job of this batch of events, kept to run on this loop once the rest
  // of the batch is served (a connection accepted after it must not wait
  // for it); false when there is one already, or the loop runs none.
  bool keep_for_later(Connection& conn, Job& job);
  // Runs the kept job here when that holds up no one, else hands it to a
  // thread of its own.
  void run_kept();
  std::string_view prefix() const { return service_->log_prefix(); }

  const Listener& listener_;
  ServicePtr service_;
  std::shared_ptr<Loops> loops_;
  const bool runs_jobs_;
  bool ended_ = false;  // a job ran past the stop: the loop ends at once
  struct Kept {
    Connection conn;
    Job job;
  };
  std::optional<Kept> kept_;
  const uid_t owner_ = ::geteuid();
  int epoll_ = -1;
  std::unordered_map<int, Waiting> waiting_;
  // No waiting connection's deadline comes before this.
  Clock::time_point next_deadline_ = Clock::time_point::max();
};

bool EventLoop::open() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return false;
  // Each new connection wakes one idle loop, not all of them.
  epoll_event accept_ev{};
  accept_ev.events = EPOLLIN | EPOLLEXCLUSIVE;
  accept_ev.data.fd = listener_.fd();
  epoll_event stop_ev{};
  stop_ev.events = EPOLLIN;
  stop_ev.data.fd = listener_.stop_fd();
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_.fd(), &accept_ev) == 0 &&
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_.stop_fd(), &stop_ev) == 0)
    return true;
  const int err = errno;
  ::close(std::exchange(epoll_, -1));
  errno = err;
  return false;
}

bool EventLoop::run() {
  while (epoll_ < 0 && !open()) {
    log_accept_error(prefix(), errno_text(errno));
    pollfd stop{listener_.stop_fd(), POLLIN, 0};
    if (::poll(&stop, 1, static_cast<int>(kErrorPause.count())) > 0) return true;
  }
  epoll_event events[64];
  for (;;) {
    loops_->waiting_for_events.fetch_add(1, std::memory_order_relaxed);
    const int n = ::epoll_wait(epoll_, events, 64, wait_ms(Clock::now()));
    loops_->waiting_for_events.fetch_sub(1, std::memory_order_relaxed);
    if (n < 0) {
      if (errno == EINTR) continue;
      log_accept_error(prefix(), errno_text(errno));
      std::this_thread::sleep_for(kErrorPause);
      continue;
    }
    bool stopping = false;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener_.stop_fd()) {
        stopping = true;
        continue;
      }
      // A throw ends that one connection (its Connection closes it), as a
      // panic in a connection thread does, and the loop serves on.
      try {
        if (fd == listener_.fd()) {
          accept_one();
        } else {
          readable(fd, (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
        }
      } catch (...) {
        report(prefix(), fail(Error(fmt::format(
                             "task panic: {}", util::exception_message(std::current_exception())))));
      }
    }
    run_kept();
    if (ended_) return false;
    if (stopping) {
      waiting_.clear();  // closed unanswered
      return true;
    }
    expire(Clock::now());
  }
}

void EventLoop::accept_one() {
  const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED) return;
    log_accept_error(prefix(), errno_text(err));
    std::this_thread::sleep_for(kErrorPause);
    return;
  }
  Connection conn(fd);
  const auto deadline = Clock::now() + kLineReadLimit;
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
    log_line(fmt::format("{} refused a connection whose peer is unknown: {}\n", prefix(),
                         errno_text(errno)));
    return;
  }
  if (peer.uid != owner_) {
    log_line(fmt::format("{} refused a connection from uid {} (pid {}): not the owner\n", prefix(),
                         peer.uid, peer.pid));
    return;
  }
  // A client usually writes its line right after connecting, so it is
  // often here already.
  const LineState line = look_at(fd, false);
  if (line != LineState::partial) return go_on(std::move(conn), deadline, line, false);

  // Edge-triggered: the peeked bytes stay unread, and each new arrival
  // reports again.
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.fd = fd;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    // No room to watch it: a thread waits for the line instead.
    go_on(std::move(conn), deadline, LineState::too_much, false);
    return;
  }
  waiting_.emplace(fd, Waiting{std::move(conn), deadline});
  next_deadline_ = std::min(next_deadline_, deadline);
}

void EventLoop::readable(int fd, bool peer_done) {
  auto it = waiting_.find(fd);
  if (it == waiting_.end()) return;
  const LineState line = look_at(fd, peer_done);
  if (line == LineState::partial) return;
  Waiting w = std::move(it->second);
  waiting_.erase(it);
  go_on(std::move(w.conn), w.deadline, line, true);
}

void EventLoop::go_on(Connection conn, Clock::time_point deadline, LineState line, bool watched) {
  // A connection closed here leaves the epoll set by its close; one that
  // goes to a thread leaves it first, so that its later events do not wake
  // this loop.
  auto hand_off = [&](Job body) {
    if (watched) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, conn.fd(), nullptr);
    on_own_thread(service_, std::move(conn), std::move(body));
  };
  if (line == LineState::too_much) {
    hand_off([deadline, service = service_](int fd) {
      return service->serve_blocking(fd, time_left(deadline));
    });
    return;
  }
  // The line is there whole: reading it does not wait.
  auto read = read_line(conn.fd(), time_left(deadline));
  if (!read) return report(prefix(), fail(read.error()));
  if (!*read) return;
  Handling handling = service_->take(conn.fd(), std::move(**read));
  if (auto* reply = std::get_if<AtOnce>(&handling)) return answer_here(service_, conn, *reply);
  auto* job = std::get_if<Job>(&handling);
  if (!job) return;
  if (watched) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, conn.fd(), nullptr);
    watched = false;
  }
  if (!keep_for_later(conn, *job)) hand_off(std::move(*job));
}

bool EventLoop::keep_for_later(Connection& conn, Job& job) {
  if (!runs_jobs_ || kept_) return false;
  kept_.emplace(Kept{std::move(conn), std::move(job)});
  return true;
}

void EventLoop::run_kept() {
  if (!kept_) return;
  Kept kept = std::move(*kept_);
  kept_.reset();
  // A connection still waiting for its line in this loop would wait for
  // the job too.
  if (!waiting_.empty() || loops_->waiting_for_events.load(std::memory_order_relaxed) < kLoopsLeftWaiting) {
    on_own_thread(service_, std::move(kept.conn), std::move(kept.job));
    return;
  }
  loops_->end_one();  // not counted while the job runs
  {
    const Connection done = std::move(kept.conn);  // closed when the job returns
    run_job(service_, done, kept.job);
  }
  ended_ = !loops_->back_from_job();
}

void EventLoop::expire(Clock::time_point now) {
  if (now < next_deadline_) return;
  next_deadline_ = Clock::time_point::max();
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->second.deadline <= now) {
      it = waiting_.erase(it);  // no whole line in time: closed unanswered
    } else {
      next_deadline_ = std::min(next_deadline_, it->second.deadline);
      ++it;
    }
  }
}

int EventLoop::wait_ms(Clock::time_point now) const {
  if (waiting_.empty()) return -1;
  if (next_deadline_ <= now) return 0;
  return static_cast<int>(
      std::chrono::ceil<std::chrono::milliseconds>(next_deadline_ - now).count());
}

}  // namespace

void Service::write_rest(int fd, std::string_view, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Service::run_on_thread(std::move_only_function<void()> job) {
  std::thread(std::move(job)).detach();
}

Result<std::optional<std::string>> read_line(int fd, std::chrono::milliseconds limit) {
  daemon_link::LineRead read = daemon_link::read_request_line(fd, limit, kMaxLineBytes);
  switch (read.kind) {
    case daemon_link::LineRead::Kind::timed_out:
    case daemon_link::LineRead::Kind::closed:
      return std::optional<std::string>();
    case daemon_link::LineRead::Kind::too_long:
      return fail(Error(fmt::format("request line longer than {} bytes", kMaxLineBytes)));
    case daemon_link::LineRead::Kind::failed:
      return fail(read.error);
    case daemon_link::LineRead::Kind::line:
      break;
  }
  return std::optional<std::string>(std::move(read.line));
}

void report(std::string_view prefix, const Status& outcome) {
  if (!outcome && daemon_link::debug_enabled()) {
    log_line(fmt::format("{} connection error: {}\n", prefix, outcome.error().chain()));
  }
}

Result<Listener> Listener::bind(const std::filesystem::path& socket_path) {
  auto endpoint = channel::socket_endpoint(socket_path, /*create=*/true);
  if (!endpoint) return fail(endpoint.error());

  Listener l;
  l.socket_path_ = socket_path;
  l.endpoint_ = *endpoint;
  if (auto ok = clear_stale(l.endpoint_); !ok) return fail(ok.error());
  if (l.endpoint_ != socket_path) {
    if (auto ok = clear_stale(socket_path); !ok) return fail(ok.error());
  }

  l.fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (l.fd_ < 0) return fail(os_failure("creating a socket for", l.endpoint_, errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, l.endpoint_.c_str(), l.endpoint_.native().size());
  if (::bind(l.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(os_failure("binding", l.endpoint_, errno));
  }
  // The folder is the owner's alone already; the socket says so as well.
  if (::chmod(l.endpoint_.c_str(), 0600) != 0)
    return fail(os_failure("restricting", l.endpoint_, errno));
  if (::listen(l.fd_, SOMAXCONN) != 0) return fail(os_failure("listening on", l.endpoint_, errno));
  if (l.endpoint_ != socket_path && ::symlink(l.endpoint_.c_str(), socket_path.c_str()) != 0) {
    return fail(os_failure("linking", socket_path, errno));
  }
  l.wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (l.wake_fd_ < 0) return fail(os_failure("creating the stop signal of", l.endpoint_, errno));
  return l;
}

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      wake_fd_(std::exchange(other.wake_fd_, -1)),
      socket_path_(std::move(other.socket_path_)),
      endpoint_(std::move(other.endpoint_)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    this->~Listener();
    new (this) Listener(std::move(other));
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Listener::stop() const {
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void Listener::remove_files() const {
  ::unlink(endpoint_.c_str());
  if (endpoint_ != socket_path_) ::unlink(socket_path_.c_str());
}

void accept_loop(const Listener& listener, const ServicePtr& service) {
  // Every loop's epoll set is made before any of them serves, so the
  // server's descriptors are all open once it answers its first request.
  // A new connection wakes the first idle loop in the order their sets were
  // made, so the loop of this thread, which runs no job, is made last.
  auto shared = std::make_shared<Loops>();
  std::vector<std::shared_ptr<EventLoop>> loops;
  for (int i = 0; i < kLoops; ++i)
    loops.push_back(std::make_shared<EventLoop>(listener, service, shared, /*runs_jobs=*/i > 0));
  for (std::size_t i = 1; i <= loops.size(); ++i) loops[i % loops.size()]->prepare();
  shared->serving = 1;
  std::size_t started = 1;
  for (; started < loops.size(); ++started) {
    try {
      {
        std::lock_guard lock(shared->mu);
        ++shared->serving;
      }
      // Detached: a loop running a job past the stop ends after it, holding
      // its own share of the loop and of what the loops share. A loop that
      // ends at the stop lets go of its share before it is counted out, so
      // the last one goes with this call.
      std::thread([loop = loops[started], shared]() mutable {
        const bool counted = loop->run();
        loop.reset();
        if (counted) shared->end_one();
      }).detach();
    } catch (const std::system_error& e) {
      shared->end_one();
      log_accept_error(service->log_prefix(), e.what());  // fewer loops serve as well, only slower
      break;
    }
  }
  // A loop without a thread must not hold a place among the listener's
  // waiters, where a new connection could wake it.
  loops.resize(started);
  loops.front()->run();
  std::unique_lock lock(shared->mu);
  shared->stopped = true;
  shared->changed.wait(lock, [&] { return shared->serving == 1; });  // only this thread's loop is left
}

int open_connections() { return g_open_connections.load(); }

}  // namespace orv::line_server
