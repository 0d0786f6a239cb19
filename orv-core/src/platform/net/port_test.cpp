// The loopback port probe against real listeners.
#include "net/port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orv::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A loopback listener on an ephemeral port.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  explicit Listener(int backlog = 16) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    // The port was left at 0 in the bind, so the kernel chose one, and only the bound socket can
    // tell which.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    // Makes a second close() harmless: a test may close early, and the destructor calls it again,
    // when the old number might belong to another descriptor.
    fd = -1;
  }
};

TEST(PortListening, ListenerAnswersAndGetsNoBytes) {
  Listener l;
  ASSERT_NE(l.port, 0);
  EXPECT_TRUE(port_listening(l.port));
  int conn = ::accept(l.fd, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  char buf[4];
  // A read of 0 is the end of the stream, so the probe connected and closed without sending a byte
  // to the server.
  EXPECT_EQ(::read(conn, buf, sizeof buf), 0);
  ::close(conn);
}

TEST(PortListening, ClosedPortAnswersFalseQuickly) {
  Listener l;
  auto port = l.port;
  l.close();
  auto t0 = Clock::now();
  // With nothing listening the kernel refuses the connect at once, so the answer must come well
  // before the 300 ms limit.
  EXPECT_FALSE(port_listening(port));
  EXPECT_LT(Clock::now() - t0, 100ms);
}

TEST(PortListening, UnansweredConnectGivesUpAfterTheLimit) {
  // A listener whose accept queue is full drops new handshakes, which looks
  // like a filtered port to the prober.
  Listener l(0);
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) {
    // Non-blocking, because the connects that find the queue full get no answer and would
    // otherwise hang the test here.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(l.port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Kept open and never accepted, so the queue stays full while the probe runs.
    held.push_back(fd);
  }
  std::this_thread::sleep_for(50ms);
  auto t0 = Clock::now();
  bool answer = port_listening(l.port);
  auto took = Clock::now() - t0;
  for (int fd : held) ::close(fd);
  EXPECT_FALSE(answer);
  // Slightly under 300 ms, since the probe cuts its remaining time down to whole milliseconds
  // before it waits.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 600ms);
}

}  // namespace
}  // namespace orv::net
