// The daemon's listener and its connections: a Unix stream socket at the
// project's `.orv/daemon.sock` (or its short stand-in, socket_endpoint.h),
// one request line and at most one reply line per connection
// (line_protocol.h), then the connection closes.
//
// Eight event loops (epoll) accept the connections and wait for their
// request lines, so a client that connects and sends nothing holds no
// thread. A request whose answer never waits (dispatcher.h,
// answers_at_once: `status`, a line that is no JSON, an unknown command...)
// is answered on the loop that read it; any other request, and a line that
// has not arrived whole by the first 8 KiB, is handed with its connection to
// a thread of its own, which runs it exactly as before (the search ceiling
// of the blocking pool, its 30 s interrupt, the prompt's outer limit).
//
// Only the owner reaches the daemon: the socket is mode 0600 and a peer of
// another uid (SO_PEERCRED) is closed without a reply. Every descriptor here
// is close-on-exec, so no child of the daemon inherits one.
//
// A Listener belongs to the one thread that runs accept_loop on it; stop()
// may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>

#include "daemon/daemon_state.h"
#include "util/error.h"

namespace orv::daemon {

class Listener {
 public:
  // Binds and listens at `socket_path` (mode 0600). A socket file left there
  // by an earlier daemon is removed first: the caller holds the daemon lock,
  // so nothing else can be serving it. When the path is too long for a
  // socket address, the socket is bound at its short stand-in and
  // `socket_path` becomes a link to it, so that a walk up the folders finds
  // the daemon as before.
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

// Serves the listener until `listener.stop()`: runs one event loop on the
// calling thread and seven more on threads it starts and joins. Each
// connection gets 5 s from its accept for a whole request line; it is closed
// unanswered on a timeout, an empty connection or a line over the byte
// limit, and also unanswered, with its error logged only while DEBUG is set
// ("[qo daemon] connection error: {}"), on a read error or a line that is
// not UTF-8. A reply the socket cannot take at once is finished on a thread,
// under a 30 s send limit.
//
// On stop, the connections still waiting for their line are closed and the
// call returns; requests already handed to their threads run on. An accept
// error is logged as "[qo daemon] accept error: {}" and the loop goes on
// after a short pause (a full descriptor table would otherwise spin).
void accept_loop(const Listener& listener, StatePtr state);

// One request on a connection already accepted and checked, on the calling
// thread as a handed-off connection runs it: reads its line (5 s), has it
// dispatched and writes the reply. Ends quietly, writing nothing, on a
// timeout, an empty connection or a line over the byte limit; fails,
// writing nothing, on a read error or a line that is not UTF-8. Leaves `fd`
// open.
Status handle_request(int fd, const StatePtr& state);

// Connections open right now, from accept to close (tests wait for this to
// fall to 0).
int open_connections();

}  // namespace orv::daemon
