// A local line server: a Unix stream socket on which each connection sends
// one request line and gets at most one reply line, then closes. The
// daemon's `.orv/daemon.sock` and the worker's `.orv/worker.sock` both run
// on it; what a line means is the Service's business.
//
// Eight event loops (epoll) accept the connections and wait for their
// request lines, so a client that connects and sends nothing holds no
// thread. A whole line is handed to the Service, which either answers it on
// the loop at once or makes it a job. A loop runs a job itself, once it has
// served the rest of the events that woke it, while it watches no other
// connection and two other loops wait for events (no hand-off to wait for);
// otherwise the job goes with its connection to a thread of its own. A line
// that has not arrived whole by the first 8 KiB goes with its connection to
// a thread, which reads the rest itself.
//
// Only the owner reaches the server: the socket is mode 0600 and a peer of
// another uid (SO_PEERCRED) is closed without a reply. Every descriptor here
// is close-on-exec, so no child of the serving process inherits one.
//
// A Listener belongs to the one thread that runs accept_loop on it; stop()
// may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/error.h"

namespace orv::line_server {

// How long a connection has from its accept for a whole request line.
inline constexpr std::chrono::milliseconds kLineReadLimit{5000};
// Longest request line read; a longer one is closed unanswered.
inline constexpr std::size_t kMaxLineBytes = 16u << 20;

class Listener {
 public:
  // Binds and listens at `socket_path` (mode 0600). A socket file (or link)
  // left there is removed first, anything else there is refused: the caller
  // holds its process's lock, so nothing else can be serving it. When the
  // path is too long for a socket address, the socket is bound at its short
  // stand-in and `socket_path` becomes a link to it, so that a walk up the
  // folders finds the server as before.
  static Result<Listener> bind(const std::filesystem::path& socket_path);

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // Closes the descriptors; the socket file stays (see remove_files).
  ~Listener();

  int fd() const { return fd_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }
  // Where the socket really is (socket_path unless it was too long).
  const std::filesystem::path& endpoint() const { return endpoint_; }

  // Becomes readable once stop() was called, and stays so.
  int stop_fd() const { return wake_fd_; }

  // Makes accept_loop return soon; see there.
  void stop() const;
  // Removes the socket file and, when there is one, the link to it.
  void remove_files() const;

 private:
  Listener() = default;
  int fd_ = -1;
  int wake_fd_ = -1;  // an eventfd that stop() signals
  std::filesystem::path socket_path_;
  std::filesystem::path endpoint_;
};

// Work that may wait, on an accepted connection's descriptor, which stays
// open until the job returns; its error is the connection error. It runs on
// a loop or on a thread of its own, so it must not count on either.
using Job = std::move_only_function<Status(int fd)>;

// A reply to send at once from the loop. `label` names the request in the
// Service's write_rest when the socket does not take the reply whole.
struct AtOnce {
  std::string bytes;
  std::string label;
};

// What a Service makes of one whole request line: an answer at once,
// nothing at all (the connection closes unanswered), or a job.
using Handling = std::variant<AtOnce, std::monostate, Job>;

// What one server does with its lines. Called from the loops and the
// connection threads at once: implementations must be thread-safe.
class Service {
 public:
  virtual ~Service() = default;
  // "[qo daemon]": opens the "accept error: ", "connection error: " and
  // refusal lines on standard error.
  virtual std::string_view log_prefix() const = 0;
  // A whole line (up to and including its line feed, valid UTF-8), read on
  // a loop from the connection `fd` (not to be closed or written here):
  // must not wait.
  virtual Handling take(int fd, std::string line) = 0;
  // A connection whose line is not there whole yet, on a thread of its own:
  // reads the line within `read_limit` (the rest of the connection's 5 s)
  // and serves it.
  virtual Status serve_blocking(int fd, std::chrono::milliseconds read_limit) = 0;
  // Writes what is left of an at-once reply that the socket did not take
  // whole, on a thread of its own (under a 30 s send limit).
  virtual void write_rest(int fd, std::string_view label, std::string_view bytes);
  // Runs `job` on a thread of its own; throws std::system_error when none
  // can start (the job is then destroyed unrun). A detached thread unless
  // overridden.
  virtual void run_on_thread(std::move_only_function<void()> job);
};
// Shared by the loops and every job they hand out, so it lives as long as
// the last of them.
using ServicePtr = std::shared_ptr<Service>;

// Serves the listener until `listener.stop()`: runs one event loop on the
// calling thread and seven more on threads of its own, which end once they
// have seen the stop (a loop running a job then ends after it). Each
// connection gets 5 s from its accept for a whole request line; it is closed
// unanswered on a timeout, an empty connection or a line over the byte
// limit, and also unanswered, with its error logged only while DEBUG is set
// ("{prefix} connection error: {}"), on a read error or a line that is not
// UTF-8.
//
// On stop, the connections still waiting for their line are closed and the
// call returns; jobs already running (on a loop or a thread) run on. An
// accept error is logged as "{prefix} accept error: {}" and the loop goes
// on after a 100 ms pause (a full descriptor table would otherwise spin).
void accept_loop(const Listener& listener, const ServicePtr& service);

// Reads one request line of `fd` within `limit`: nothing when the
// connection is to end quietly (a timeout, closed before a byte came); an
// error on a line over the byte limit, a read error or bytes that are not
// UTF-8.
Result<std::optional<std::string>> read_line(int fd, std::chrono::milliseconds limit);

// Logs a connection's failure as "{prefix} connection error: {chain}",
// only while DEBUG is set.
void report(std::string_view prefix, const Status& outcome);

// Connections open right now, from accept to close (tests wait for this to
// fall to 0).
int open_connections();

}  // namespace orv::line_server
