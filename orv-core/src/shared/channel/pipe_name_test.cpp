// The pipe-name rule over Windows-style path texts, and the socket probe
// against real Unix domain sockets.
#include "channel/pipe_name.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::channel {
namespace {

namespace fs = std::filesystem;

// Each row pairs a path with its full expected name: eight hex digits that depend on the folder
// text, then the stem. Rows with the same folder text share the digits, so `C:\work\.orv` gives
// c7fe095c for the stems worker, daemon, .sock and a.b. Forward slashes or a capital W change the
// text and with it the digits.
TEST(PipeName, Table) {
  struct Case {
    std::string path;
    std::string name;
  } cases[] = {
      {"daemon.sock", R"(\\.\pipe\orv-811c9dc5-daemon)"},
      {R"(a\daemon.sock)", R"(\\.\pipe\orv-e40c292c-daemon)"},
      {R"(foobar\x.sock)", R"(\\.\pipe\orv-bf9cf968-x)"},
      {R"(C:\work\.orv\worker.sock)", R"(\\.\pipe\orv-c7fe095c-worker)"},
      {"C:/work/.orv/worker.sock", R"(\\.\pipe\orv-e8a01012-worker)"},
      {R"(C:\Work\.orv\worker.sock)", R"(\\.\pipe\orv-1b9a003c-worker)"},
      // Stems.
      {R"(C:\work\.orv\daemon)", R"(\\.\pipe\orv-c7fe095c-daemon)"},
      {R"(C:\work\.orv\.sock)", R"(\\.\pipe\orv-c7fe095c-.sock)"},
      {R"(C:\work\.orv\a.b.sock)", R"(\\.\pipe\orv-c7fe095c-a.b)"},
      // Separators and "." components before the name are not folder text.
      {R"(C:\work\.orv\\.\worker.sock)", R"(\\.\pipe\orv-c7fe095c-worker)"},
      {R"(C:\work\.orv\worker.sock\)", R"(\\.\pipe\orv-c7fe095c-worker)"},
      {"/home/u/proj/.orv/daemon.sock", R"(\\.\pipe\orv-74afe271-daemon)"},
      {"./a/daemon.sock", R"(\\.\pipe\orv-6fbfe981-daemon)"},
      {"./daemon.sock", R"(\\.\pipe\orv-2b0c98f1-daemon)"},
      // No final component: the default stem.
      {R"(C:\work\..)", R"(\\.\pipe\orv-087e0839-daemon)"},
      {"", R"(\\.\pipe\orv-811c9dc5-daemon)"},
      {"C:", R"(\\.\pipe\orv-811c9dc5-daemon)"},
      {R"(C:\)", R"(\\.\pipe\orv-811c9dc5-daemon)"},
      {"/", R"(\\.\pipe\orv-811c9dc5-daemon)"},
      {".", R"(\\.\pipe\orv-811c9dc5-daemon)"},
      {R"(\\server\share\)", R"(\\.\pipe\orv-811c9dc5-daemon)"},
      // Prefixes.
      {"C:daemon.sock", R"(\\.\pipe\orv-8cda35d8-daemon)"},
      {R"(\\server\share\x\daemon.sock)", R"(\\.\pipe\orv-14f8262d-daemon)"},
      {R"(\\?\C:\w\.orv\daemon.sock)", R"(\\.\pipe\orv-7ac9ea8d-daemon)"},
      // Text that is not UTF-8: a replaced folder, the default stem.
      {"a\\\xff.sock", R"(\\.\pipe\orv-e40c292c-daemon)"},
      {"a\xff" "b\\x.sock", R"(\\.\pipe\orv-763177ed-x)"},
      {"\xe2\x82\xff\\s.sock", R"(\\.\pipe\orv-1be81887-s)"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the printed path
  // tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(pipe_name(c.path), c.name) << c.path;
}

// Keeps at most one listening socket per test, in a temporary folder of its own. The tests probe
// that listener from the outside with `socket_alive` and reach into `listener_` to accept from it
// or to close it early.
class SocketAlive : public ::testing::Test {
 protected:
  void TearDown() override {
    // A negative value means there is nothing to close, either because no test step opened a
    // listener or because the test closed it itself.
    if (listener_ >= 0) ::close(listener_);
  }
  // Binds and listens at `path` (relative to its folder, so long paths work).
  void listen_at(const fs::path& path) {
    // Stored in the member before the first assertion, so TearDown closes the descriptor even when
    // a later step here fails.
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    auto cwd = fs::current_path();
    // Only the bare file name goes into the address, which keeps a deep folder from overflowing
    // `sun_path`. The working folder belongs to the whole process, so nothing else may depend on
    // it in the meantime.
    fs::current_path(path.parent_path());
    // The zero fill also supplies the terminating NUL after the copied name.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string name = path.filename().string();
    std::memcpy(addr.sun_path, name.data(), name.size());
    int rc = ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Restored before the assertion on `rc`, because a failing ASSERT returns from this function
    // at once.
    fs::current_path(cwd);
    ASSERT_EQ(rc, 0) << std::strerror(errno);
    // The short backlog of 4 is what lets the full-backlog test fill the queue with few
    // connections.
    ASSERT_EQ(::listen(listener_, 4), 0);
  }

  orv::testing::TempDir tmp_;
  // Initialised from `tmp_`, so it must stay declared after it.
  fs::path dir_ = tmp_.path();
  int listener_ = -1;
};

TEST_F(SocketAlive, ListenerAnswersAndSeesAnEmptyConnection) {
  auto sock = dir_ / "daemon.sock";
  EXPECT_FALSE(socket_alive(sock));
  listen_at(sock);
  EXPECT_TRUE(socket_alive(sock));

  // The probe has already returned, but its connection still waits in the backlog, so accept finds
  // it without blocking.
  int conn = ::accept(listener_, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  char buf[8];
  EXPECT_EQ(::read(conn, buf, sizeof buf), 0);  // closed without a byte
  ::close(conn);
}

TEST_F(SocketAlive, DeadOrWrongEndpointsAnswerFalse) {
  auto sock = dir_ / "worker.sock";
  listen_at(sock);
  ::close(listener_);
  // Keeps TearDown from closing the same descriptor number a second time.
  listener_ = -1;
  // Closing a Unix socket leaves its file behind, so the probe cannot get its answer from the
  // file's existence.
  EXPECT_TRUE(fs::exists(sock));
  EXPECT_FALSE(socket_alive(sock));  // stale socket file, nobody listening

  auto plain = dir_ / "plain.sock";
  { FILE* f = std::fopen(plain.c_str(), "w"); std::fclose(f); }
  EXPECT_FALSE(socket_alive(plain));
  EXPECT_FALSE(socket_alive(dir_));
  EXPECT_FALSE(socket_alive(""));
}

TEST_F(SocketAlive, PathLongerThanSocketAddress) {
  // The 120-character component alone is longer than `sun_path`, yet short enough for a usual
  // file-name limit.
  auto deep = dir_ / std::string(120, 'd') / ".orv";
  fs::create_directories(deep);
  auto sock = deep / "daemon.sock";
  // Checks the premise: with a shorter path the rest would pass without testing anything about
  // length.
  ASSERT_GT(sock.native().size(), sizeof(sockaddr_un{}.sun_path));
  EXPECT_FALSE(socket_alive(sock));
  listen_at(sock);
  EXPECT_TRUE(socket_alive(sock));
}

TEST_F(SocketAlive, FullBacklogAnswersFalseWithoutWaiting) {
  auto sock = dir_ / "busy.sock";
  listen_at(sock);
  // Fill the backlog with connections nobody accepts.
  std::vector<int> held;
  for (int i = 0; i < 64; ++i) {
    // Non-blocking, so that connect fails at once when the queue is full instead of waiting for an
    // accept that never comes.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock.c_str(), sock.native().size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      break;
    }
    held.push_back(fd);
  }
  // Shows that the loop ended on a refused connection and not by running through its 64 attempts.
  ASSERT_LT(held.size(), 64u);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(socket_alive(sock));
  // A probe that blocked in connect would hang here, since nobody accepts; the bound also catches
  // one that waits for a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  for (int fd : held) ::close(fd);
}

}  // namespace
}  // namespace orv::channel
