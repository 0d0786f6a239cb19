// The line server's loops and jobs over real Unix sockets: jobs that wait
// never hold up a new connection, and a stop returns while jobs still run,
// which then finish and answer.
#include "line_server/line_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace orv::line_server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// "hold\n" is a job that waits until released, then answers "held";
// "ping\n" is answered at once with "pong".
class HoldingService final : public Service {
 public:
  std::string_view log_prefix() const override { return "[test]"; }

  Handling take(int, std::string line) override {
    if (line == "ping\n") return AtOnce{"pong\n", "ping"};
    return Job([this](int fd) -> Status {
      std::unique_lock lock(mu_);
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      lock.unlock();
      (void)!::send(fd, "held\n", 5, MSG_NOSIGNAL);
      return {};
    });
  }

  Status serve_blocking(int, std::chrono::milliseconds) override { return {}; }

  bool wait_started(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return started_ >= n; });
  }

  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int started_ = 0;
  bool released_ = false;
};

int send_line(const fs::path& path, std::string_view line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  EXPECT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
  return fd;
}

// What the server sends until it closes the connection, or "<still open>".
std::string reply_of(int fd, std::chrono::milliseconds wait) {
  std::string out;
  const auto deadline = Clock::now() + wait;
  char buf[256];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      return out;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out + "<still open>";
}

class LineServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = Listener::bind(dir_.path() / "test.sock");
    ASSERT_TRUE(bound) << bound.error().message();
    listener_ = std::make_unique<Listener>(std::move(*bound));
    server_ = std::thread([this] {
      accept_loop(*listener_, service_);
      returned_ = true;
    });
  }

  void TearDown() override {
    service_->release();
    if (server_.joinable()) {
      listener_->stop();
      server_.join();
    }
  }

  fs::path socket() const { return dir_.path() / "test.sock"; }

  orv::testing::TempDir dir_;
  std::shared_ptr<HoldingService> service_ = std::make_shared<HoldingService>();
  std::unique_ptr<Listener> listener_;
  std::thread server_;
  std::atomic<bool> returned_{false};
};

// More held jobs than there are loops: each still gets going at once, and a
// quick request meanwhile is answered at once too.
TEST_F(LineServer, HeldJobsNeverHoldUpANewConnection) {
  constexpr int kHeld = 12;
  std::vector<int> held;
  for (int i = 0; i < kHeld; ++i) held.push_back(send_line(socket(), "hold\n"));
  ASSERT_TRUE(service_->wait_started(kHeld, 10s));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reply_of(send_line(socket(), "ping\n"), 5s), "pong\n");
  service_->release();
  for (int fd : held) EXPECT_EQ(reply_of(fd, 10s), "held\n");
}

// The stop returns while jobs hold their connections; the listener is gone
// before they end, and they answer all the same.
TEST_F(LineServer, AStopReturnsWhileJobsRunAndTheyAnswerAfter) {
  constexpr int kHeld = 4;
  std::vector<int> held;
  for (int i = 0; i < kHeld; ++i) held.push_back(send_line(socket(), "hold\n"));
  ASSERT_TRUE(service_->wait_started(kHeld, 10s));
  listener_->stop();
  const auto deadline = Clock::now() + 5s;
  while (!returned_ && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(returned_) << "accept_loop waited for the jobs";
  server_.join();
  listener_.reset();
  service_->release();
  for (int fd : held) EXPECT_EQ(reply_of(fd, 10s), "held\n");
}

}  // namespace
}  // namespace orv::line_server
