// The daemon socket client against stand-in listeners on real Unix sockets.
#include "daemon_link/socket_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::daemon_link::sock_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A listener that takes one connection, keeps the request line it got and
// answers `reply` (nothing at all when `reply` is null).
class StandIn {
 public:
  // The socket is bound and listening before the thread starts, so a client may connect as soon as
  // the constructor returns: the connection waits in the backlog until it is accepted. The thread
  // holds `this`, so the object must stay where it is.
  StandIn(const fs::path& path, std::optional<std::string> reply) {
    fs::create_directories(path.parent_path());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::thread([this, reply] {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char buf[4096];
      // Reads up to the line feed before answering, so the whole request is kept even if it
      // arrives in pieces.
      while (got_.find('\n') == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got_.append(buf, static_cast<std::size_t>(n));
      }
      // An empty string and nullopt differ: "" sends no bytes and closes at once, so the client
      // sees the end of input, while nullopt keeps the connection open in silence.
      if (reply) {
        ::send(c, reply->data(), reply->size(), MSG_NOSIGNAL);
      } else {
        std::this_thread::sleep_for(1s);  // longer than the caller waits
      }
      ::close(c);
    });
  }
  // The shutdown wakes a thread still blocked in accept, without which the join could wait for
  // ever when no client came. The descriptor is closed only after the join, so the thread never
  // uses a closed one.
  ~StandIn() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  // Waits for the thread to end, which makes `got_` complete and free to read without a lock. It
  // therefore blocks until a client has connected.
  std::string got() {
    thread_.join();
    // An empty thread takes the place of the joined one, because the destructor joins again and
    // joining a finished handle throws.
    thread_ = std::thread([] {});
    return got_;
  }

 private:
  int fd_ = -1;
  // Written by the thread alone and read only after it has been joined.
  std::string got_;
  std::thread thread_;
};

class SocketClientTest : public ::testing::Test {
 protected:
  // request() takes no socket path, so the project root is pointed at the temporary folder, where
  // sock() and the client then agree.
  void SetUp() override { env_.set("ORV_PROJECT_PATH", dir_.path().c_str()); }
  fs::path sock() const { return dir_.path() / ".orv" / "daemon.sock"; }
  testing::TempDir dir_;
  testing::EnvGuard env_;
};

// Each row runs a full exchange, so the request line is checked along with the outcome. The rows
// with "ok" as a string, "error" as a number and an array as the reply all end in the same
// fallback text.
TEST_F(SocketClientTest, RepliesTurnIntoDataOrErrors) {
  struct Case {
    std::string reply;
    std::optional<json> data;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{\"data\":{\"a\":1},\"ok\":true}\n", json{{"a", 1}}, ""},
      {"  {\"ok\":true}  \n", json(nullptr), ""},
      {"{\"ok\":false,\"error\":\"unknown command: x\"}\n", std::nullopt, "unknown command: x"},
      {"{\"ok\":\"true\",\"data\":1}\n", std::nullopt, "unknown error"},
      {"{\"ok\":false,\"error\":7}\n", std::nullopt, "unknown error"},
      {"[1]\n", std::nullopt, "unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    StandIn daemon(sock(), c.reply);
    auto data = request("status", json::object());
    std::string line = daemon.got();
    EXPECT_EQ(line, "{\"cmd\":\"status\",\"payload\":{}}\n");
    if (c.data) {
      ASSERT_TRUE(data) << data.error().chain();
      EXPECT_EQ(*data, *c.data);
    } else {
      ASSERT_FALSE(data);
      EXPECT_EQ(data.error().message(), c.error);
    }
    // bind() refuses a path that already exists, so the file must go before the next row listens
    // there.
    fs::remove(sock());
  }
  // A daemon that closes without answering leaves an empty reply to parse.
  StandIn mute(sock(), "");
  auto empty = request("status", json::object());
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().message().find("unexpected end of input"), std::string::npos);
}

TEST_F(SocketClientTest, RawRequestsCarryTheHookTextUnparsed) {
  {
    StandIn daemon(sock(), "{\"ok\":true}\n");
    // An empty hook text leaves the payload out altogether, and the missing "data" comes back as
    // the text "null".
    auto text = request_raw("flush", "");
    EXPECT_EQ(daemon.got(), "{\"cmd\":\"flush\"}\n");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "null");
  }
  fs::remove(sock());
  {
    StandIn daemon(sock(), "{\"data\":{\"z\":[1, 2],\"a\":\"b\"},\"ok\":true}\n");
    auto text = request_raw("prompt", "{\"prompt\": \"hi\"\n}");
    EXPECT_EQ(
        daemon.got(),
        "{\"cmd\":\"prompt\",\"payload\":{\"hook_json\":\"{\\\"prompt\\\": \\\"hi\\\"\\n}\"}}\n");
    ASSERT_TRUE(text);
    // The data is written anew rather than passed through: the keys are sorted and the space in
    // the list is gone.
    EXPECT_EQ(*text, "{\"a\":\"b\",\"z\":[1,2]}");
  }
}

TEST_F(SocketClientTest, NoDaemonFailsAtOnceAndASilentOneWithinTheLimit) {
  auto start = std::chrono::steady_clock::now();
  // Nothing has made the socket file yet, so connecting fails at once with error 2 instead of
  // using up the 30 s limit.
  auto none = request("status", json::object());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "connecting to " + sock().native());
  EXPECT_EQ(none.error().causes().at(0), "No such file or directory (os error 2)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  StandIn silent(sock(), std::nullopt);
  start = std::chrono::steady_clock::now();
  auto late = request("status", json::object(), Limits{.connect = 1s, .reply = 200ms});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "the daemon did not answer within 200 ms");
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 900ms);
}

TEST_F(SocketClientTest, LimitsDefaultToThirtySecondsAndFlushOutwaitsTheHook) {
  EXPECT_EQ(default_limits("status").connect, 30s);
  EXPECT_EQ(default_limits("status").reply, 30s);
  EXPECT_EQ(default_limits("flush").connect, 30s);
  // The reply limit is 150 s, above the 120 s the hook allows, so the client does not give up
  // first.
  EXPECT_GT(default_limits("flush").reply, 120s);
}

// The socket is the project root's: a named folder, else the nearest marked
// folder above the working folder, else the working folder.
TEST(SocketPathTest, TheSocketOfTheProjectRoot) {
  testing::TempDir dir;
  testing::EnvGuard env;
  fs::create_directories(dir.path() / "named");
  env.set("HOME", (dir.path() / "home").c_str());
  env.set("ORV_PROJECT_PATH", (dir.path() / "named").c_str());
  EXPECT_EQ(daemon_socket_path(), dir.path() / "named" / ".orv" / "daemon.sock");

  env.set("ORV_PROJECT_PATH", nullptr);
  // No folder above `deep` is marked at first, so the working folder itself is the root. Once
  // project/.orv exists, the same working folder resolves two levels up.
  fs::path project = dir.path() / "project";
  fs::path deep = project / "src" / "deep";
  fs::create_directories(deep);
  // The working folder belongs to the whole process, so it is put back at the end. The checks in
  // between are EXPECT, which lets a failing one still reach that line.
  fs::path old = fs::current_path();
  fs::current_path(deep);
  EXPECT_EQ(daemon_socket_path(), deep / ".orv" / "daemon.sock");
  fs::create_directories(project / ".orv");
  EXPECT_EQ(daemon_socket_path(), project / ".orv" / "daemon.sock");
  fs::current_path(old);
}

}  // namespace
}  // namespace orv::daemon_link::sock_client
