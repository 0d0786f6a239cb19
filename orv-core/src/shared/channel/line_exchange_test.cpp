// The line exchange against real Unix sockets: the reply line and how it
// ends, the reply limits, and the errno of each failed connect (a full
// backlog waited for up to the connect limit, or not at all).
#include "channel/line_exchange.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/socket_endpoint.h"
#include "support/temp_dir.h"
#include "support/unix_listener.h"

namespace orv::channel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orv::testing::read_first_line;
using orv::testing::UnixListener;

// A listener at `path` bound but never accepting, its backlog of 0 filled
// by connections made here.
struct FullBacklog {
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::vector<int> queued;
  explicit FullBacklog(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener, 0), 0);
    // A backlog of 0 can still take a connection on Linux, so connections are made until one is
    // refused; 16 only bounds the loop.
    for (int i = 0; i < 16; ++i) {
      // Must be non-blocking: on a full backlog a blocking connect would wait for room that never
      // comes, as nobody accepts.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        EXPECT_EQ(errno, EAGAIN);
        ::close(fd);
        return;
      }
      queued.push_back(fd);
    }
    ADD_FAILURE() << "the backlog never filled";
  }
  ~FullBacklog() {
    for (int fd : queued) ::close(fd);
    ::close(listener);
  }
};

TEST(LineExchange, ReplyLines) {
  struct Case {
    const char* name;
    std::string sent;  // what the peer writes before it closes
    std::size_t max_reply;
    // Not compared when `too_long` is set, since no reply is returned then; nor is `complete`.
    std::string line;
    bool complete;
    bool too_long;
  } cases[] = {
      {"line", "pong\nnot read\n", SIZE_MAX, "pong", true, false},
      {"crlf kept", "{\"a\":1}\r\n", SIZE_MAX, "{\"a\":1}\r", true, false},
      {"closed before a line feed", "partial", SIZE_MAX, "partial", false, false},
      {"closed at once", "", SIZE_MAX, "", false, false},
      {"empty line", "\n", SIZE_MAX, "", true, false},
      {"at the limit", "0123456789\n", 10, "0123456789", true, false},
      {"past the limit", "0123456789a\n", 10, "", false, true},
      {"past the limit without a line feed", std::string(20000, 'x'), 10000, "", false, true},
  };
  orv::testing::TempDir dir;
  const fs::path sock = dir.path() / "peer.sock";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string received;
    {
      UnixListener peer(sock, 8, [&](int fd) {
        received = read_first_line(fd);
        ::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
        ::close(fd);
      });
      auto reply = exchange_line(sock, "{\"cmd\":\"ping\"}\n", 1000ms, 5000ms, c.max_reply);
      if (c.too_long) {
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().too_long);
        EXPECT_EQ(reply.error().step, LineError::Step::read);
      } else {
        ASSERT_TRUE(reply) << reply.error().os_code;
        EXPECT_EQ(reply->line, c.line);
        EXPECT_EQ(reply->complete, c.complete);
      }
    }
    EXPECT_EQ(received, "{\"cmd\":\"ping\"}\n");
    // All cases bind the same path, and bind fails with EADDRINUSE while a socket file is there.
    fs::remove(sock);
  }
}

TEST(LineExchange, NoReplyWithinTheLimit) {
  orv::testing::TempDir dir;
  const fs::path sock = dir.path() / "silent.sock";
  // The handler has to ask the listener whether it is stopping, yet is passed to that listener's
  // constructor; until the pointer is set, null counts as not stopping.
  UnixListener* self = nullptr;
  UnixListener peer(sock, 8, [&](int fd) {
    while (!self || !self->stopping()) std::this_thread::sleep_for(10ms);
    ::close(fd);
  });
  self = &peer;
  const auto start = Clock::now();
  // The peer takes the connection but never replies, so the write succeeds and the 300 ms run out
  // in the read step; the connect limit of 1000 ms plays no part.
  auto reply = exchange_line(sock, "{}\n", 1000ms, 300ms);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().timed_out);
  EXPECT_EQ(reply.error().step, LineError::Step::read);
  EXPECT_EQ(reply.error().os_code, ETIMEDOUT);
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 5s);
}

TEST(LineExchange, ConnectFailures) {
  orv::testing::TempDir dir;
  const fs::path stale = dir.path() / "stale.sock";
  {
    // A socket file whose listener is gone.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
    // bind creates the file and close does not remove it, so a later connect finds a socket with
    // nobody behind it and is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  // A regular file exists but is no socket; Linux answers ECONNREFUSED for it as for the stale
  // one.
  const fs::path plain = dir.write("plain.sock", "");
  struct Case {
    fs::path path;
    int error;
  } cases[] = {{dir.path() / "missing.sock", ENOENT},
               {dir.path() / "no-folder" / "x.sock", ENOENT},
               {stale, ECONNREFUSED},
               {plain, ECONNREFUSED}};
  for (const Case& c : cases) {
    // The limit picks the branch in `connect_line_socket`: 0 makes a non-blocking socket, 500 a
    // blocking one with a send time-out. These errors come from the address itself, so both must
    // give the same code.
    for (auto limit : {0ms, 500ms}) {
      auto reply = exchange_line(c.path, "{}\n", limit, 1000ms);
      ASSERT_FALSE(reply) << c.path;
      EXPECT_EQ(reply.error().step, LineError::Step::connect) << c.path;
      EXPECT_EQ(reply.error().os_code, c.error) << c.path;
      EXPECT_FALSE(reply.error().timed_out);
    }
  }
}

TEST(LineExchange, FullBacklogWaitsUpToTheConnectLimit) {
  orv::testing::TempDir dir;
  const fs::path sock = dir.path() / "busy.sock";
  FullBacklog busy(sock);
  struct Case {
    std::chrono::milliseconds limit;
    // With a limit of 0 the call must be back within 200 ms; with 400 ms it must last at least 380
    // ms, which leaves a little slack, and end before 5 s.
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds below;
  } cases[] = {{0ms, 0ms, 200ms}, {400ms, 380ms, 5000ms}};
  for (const Case& c : cases) {
    const auto start = Clock::now();
    auto fd = connect_line_socket(sock, c.limit);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(fd) << c.limit.count();
    EXPECT_EQ(fd.error().step, LineError::Step::connect);
    // Linux reports an expired send time-out on connect as EAGAIN too, so the code is the same
    // whether the call waited or not, and only the elapsed time tells the cases apart.
    EXPECT_EQ(fd.error().os_code, EAGAIN);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
  }
}

// A socket path past a socket address reaches the short stand-in its
// server binds.
TEST(LineExchange, LongPathReachesItsShortStandIn) {
  orv::testing::TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  // Copies the value because setenv may invalidate the pointer from getenv; afterwards `before`
  // serves only to tell unset from empty.
  const std::string saved = before ? before : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  orv::testing::TempDir dir;
  // Grown below to at least 120 bytes, more than the 108 of sun_path on Linux, so the plain path
  // does not fit a socket address.
  fs::path deep = dir.path();
  while (deep.native().size() < 120) deep /= "nested-folder";
  fs::create_directories(deep);
  const fs::path sock = deep / "worker.sock";
  auto endpoint = socket_endpoint(sock, true);
  ASSERT_TRUE(endpoint) << endpoint.error();
  {
    // The listener binds the short address while the client below is given the long path, so a
    // reply proves that both sides reach the same endpoint.
    UnixListener peer(*endpoint, 8, [](int fd) {
      read_first_line(fd);
      ::send(fd, "\"pong\"\n", 7, MSG_NOSIGNAL);
      ::close(fd);
    });
    auto reply = exchange_line(sock, "{}\n", 1000ms, 5000ms);
    ASSERT_TRUE(reply) << reply.error().os_code;
    EXPECT_EQ(reply->line, "\"pong\"");
  }
  if (before) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace orv::channel
