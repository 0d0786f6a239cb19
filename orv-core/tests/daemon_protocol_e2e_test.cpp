// The daemon's line protocol as a client meets it on the real binary: one
// request line per connection, one reply line (keys sorted), then the
// connection closes; what is not a request gets a clear error or no reply
// at all; text nested past the bound is refused without being built. Also
// the socket client against the same daemon, and a bounded load of many
// clients at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "daemon_link/socket_client.h"
#include "support/daemon_harness.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::exchange_raw;
using testing::TempDir;
using testing::wait_until;

// One daemon for the whole suite: its start-up is the slow part.
class DaemonProtocol : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    daemon_ = new DaemonProcess(dir_->path());
    ready_ = daemon_->wait_answering(socket());
    // The model warm-up opens memory.db in the background and the HTTP API
    // binds its listener (or gives up on its port) after the socket
    // answers; descriptor counts are only comparable once both are done.
    if (ready_) daemon_->wait_stderr("[qo daemon] vector cache prewarm done", 60s);
    if (ready_) daemon_->wait_stderr("[orv-core] HTTP API ", 60s);
  }
  static void TearDownTestSuite() {
    delete daemon_;
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(ready_) << daemon_->stderr_text(); }

  static fs::path socket() { return dir_->path() / ".orv/daemon.sock"; }
  static std::string ask(std::string_view bytes) {
    auto r = exchange_raw(socket(), bytes, 15s);
    return r ? *r : "<no close within 15 s>";
  }
  // A reply that may take the sanitized build a while to come to.
  static std::string ask_long(std::string_view bytes) {
    auto r = exchange_raw(socket(), bytes, 60s);
    return r ? *r : "<no close within 60 s>";
  }

  static TempDir* dir_;
  static DaemonProcess* daemon_;
  static bool ready_;
};
TempDir* DaemonProtocol::dir_ = nullptr;
DaemonProcess* DaemonProtocol::daemon_ = nullptr;
bool DaemonProtocol::ready_ = false;

// A reply is one compact JSON line with its keys in byte order.
void expect_one_sorted_line(const std::string& reply) {
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply.find('\n'), reply.size() - 1) << reply;
  const auto parsed = nlohmann::json::parse(reply, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << reply;
  EXPECT_EQ(parsed.dump() + "\n", reply);
}

TEST_F(DaemonProtocol, StatusWithSurroundingBlanks) {
  const std::string reply = ask("  {\"cmd\":\"status\"}  \n");
  expect_one_sorted_line(reply);
  EXPECT_TRUE(reply.starts_with("{\"data\":{")) << reply;
  EXPECT_NE(reply.find("\"stale_binary\":false"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("\"ok\":true}\n")) << reply;
}

TEST_F(DaemonProtocol, ErrorReplies) {
  struct Case {
    std::string line;
    std::string prefix;  // of the "error" text
  };
  const Case cases[] = {
      {"\n", "invalid JSON: "},
      {"{\"cmd\":\"status\"\n", "invalid JSON: "},
      {"{\"cmd\":\"STATUS\"}\n", "unknown command: "},
      {"[]\n", "unknown command: "},
      {"{\"cmd\":\"" + std::string(24, 'x') + "\"}\n", "unknown command: "},
      {"{\"cmd\":\"context\"}\n", "context is not available in this build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string reply = ask(c.line);
    expect_one_sorted_line(reply);
    const auto parsed = nlohmann::json::parse(reply, nullptr, false);
    ASSERT_TRUE(parsed.is_object());
    EXPECT_EQ(parsed.value("ok", true), false);
    EXPECT_TRUE(parsed.value("error", "").starts_with(c.prefix)) << reply;
  }
}

TEST_F(DaemonProtocol, LinesThatGetNoReply) {
  // Not UTF-8: closed without a word.
  EXPECT_EQ(ask("{\"cmd\":\"st\xff\xfe\"}\n"), "");

  // A client that says nothing is let go after five seconds.
  const int fd = testing::connect_unix(socket());
  ASSERT_GE(fd, 0);
  const auto t0 = std::chrono::steady_clock::now();
  const auto got = testing::read_to_close(fd, 15s);
  const auto waited = std::chrono::steady_clock::now() - t0;
  ::close(fd);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "");
  EXPECT_GE(waited, 4500ms);
  EXPECT_LE(waited, 9s);
}

TEST_F(DaemonProtocol, LineSizes) {
  // 1 MB is read whole.
  const std::string big = "{\"cmd\":\"status\",\"pad\":\"" + std::string(1 << 20, 'p') + "\"}\n";
  const std::string reply = ask(big);
  EXPECT_TRUE(reply.ends_with("\"ok\":true}\n")) << reply.substr(0, 200);

  // Past 16 MiB the connection is closed without a reply.
  const std::string huge =
      "{\"cmd\":\"status\",\"pad\":\"" + std::string((16u << 20) + 16, 'p') + "\"}\n";
  const int fd = testing::connect_unix(socket());
  ASSERT_GE(fd, 0);
  (void)testing::send_all(fd, huge);  // may fail midway once the daemon hangs up
  const auto got = testing::read_to_close(fd, 15s);
  ::close(fd);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "");
  EXPECT_TRUE(ask("{\"cmd\":\"status\"}\n").ends_with("\"ok\":true}\n"));
}

TEST_F(DaemonProtocol, SocketClientGetsData) {
  auto reply = daemon_link::sock_client::exchange(socket(), "{\"cmd\":\"status\"}\n", {});
  ASSERT_TRUE(reply) << reply.error().chain();
  auto data = daemon_link::sock_client::read_reply(*reply);
  ASSERT_TRUE(data) << data.error().chain();
  EXPECT_EQ(data->value("stale_binary", true), false);

  auto unknown = daemon_link::sock_client::read_reply(
      *daemon_link::sock_client::exchange(socket(), "{\"cmd\":\"nope-nope\"}\n", {}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown command: nope-nope");
}

// 16 clients for 20 s: status, unknown and malformed requests and requests
// dribbled in pieces. Each gets exactly one reply line, and the daemon
// ends with the sockets it started with.
TEST_F(DaemonProtocol, BoundedLoad) {
  const int fds_before = testing::open_fd_count(daemon_->pid());
  // The project's own files: its databases, their logs and the lock.
  const std::string project_files = dir_->path().string() + "/";
  const int others_before = testing::open_fd_count(daemon_->pid(), project_files);
  const std::string targets_before = testing::open_fd_targets(daemon_->pid());
  const int sockets_before = testing::open_socket_count(daemon_->pid());
  ASSERT_GT(fds_before, 0);
  std::atomic<long> sent{0};
  std::atomic<long> answered_once{0};
  std::atomic<long> wrong{0};
  std::mutex first_wrong_mutex;
  std::string first_wrong;
  const auto until = std::chrono::steady_clock::now() + 20s;
  std::vector<std::thread> clients;
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&, c] {
      std::mt19937 rng(1234 + c);
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        std::string line;
        std::string expect;
        switch (rng() % 3) {
          case 0:
            line = "{\"cmd\":\"status\"}\n";
            expect = "\"ok\":true";
            break;
          case 1:
            line = "{\"cmd\":\"no_such_cmd\"}\n";
            expect = "unknown command: ";
            break;
          default:
            line = "{\"cmd\":\n";
            expect = "invalid JSON: ";
            break;
        }
        const bool dribble = rng() % 5 == 0;
        const int fd = testing::connect_unix(socket());
        ++sent;
        std::optional<std::string> reply;
        if (fd >= 0) {
          bool ok = true;
          if (dribble) {
            const std::size_t half = line.size() / 2;
            ok = testing::send_all(fd, line.substr(0, half));
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 300));
            ok = ok && testing::send_all(fd, line.substr(half));
          } else {
            ok = testing::send_all(fd, line);
          }
          if (ok) reply = testing::read_to_close(fd, 10s);
          ::close(fd);
        }
        const bool good = reply && std::count(reply->begin(), reply->end(), '\n') == 1 &&
                          reply->ends_with("\n") && reply->find(expect) != std::string::npos;
        if (good) {
          ++answered_once;
        } else if (wrong++ == 0) {
          std::lock_guard lock(first_wrong_mutex);
          first_wrong = line + " -> " + (reply ? *reply : (fd < 0 ? "<no connect>" : "<no close>"));
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0) << first_wrong;
  EXPECT_EQ(answered_once.load(), sent.load());
  EXPECT_GT(sent.load(), 16);
  // Every connection closed: no socket, pipe or other descriptor beyond the
  // start's. The database files may hold a few more: a connection that
  // closes while another holds locks on its file leaves SQLite keeping the
  // descriptor for the next open of that file, one per such close, however
  // many requests came. A leak per request would be dozens.
  EXPECT_TRUE(wait_until([&] { return testing::open_socket_count(daemon_->pid()) <= sockets_before; }, 10s))
      << testing::open_fd_targets(daemon_->pid());
  EXPECT_TRUE(wait_until(
      [&] { return testing::open_fd_count(daemon_->pid(), project_files) <= others_before; }, 10s))
      << "before:\n" << targets_before << "now:\n" << testing::open_fd_targets(daemon_->pid());
  EXPECT_TRUE(wait_until([&] { return testing::open_fd_count(daemon_->pid()) <= fds_before + 6; }, 10s))
      << testing::open_fd_count(daemon_->pid()) << " descriptors open, " << fds_before << " before\nbefore:\n"
      << targets_before << "now:\n" << testing::open_fd_targets(daemon_->pid());
  EXPECT_FALSE(daemon_->wait_exit(10ms).has_value());
}

// Request text nested deeper than the daemon reads: a flush whose hook is
// nested far past the bound, and a request line that is nothing but opening
// brackets up to the line limit. Each gets an error reply without the
// daemon building the tree, and the daemon goes on answering.
const std::string kTooDeep = "{\"error\":\"invalid JSON: nesting deeper than 256\",\"ok\":false}\n";

// A kibibyte figure of /proc/<pid>/status ("VmHWM:", "VmRSS:").
std::optional<long> status_kib(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  return std::nullopt;
}

// The hook names a transcript the daemon refuses, so a daemon that read the
// hook would rewrite it: that rewrite is what once walked the whole depth.
TEST_F(DaemonProtocol, AFlushWithAHookNestedPastTheBoundIsRefused) {
  for (const std::size_t depth : {std::size_t{60'000}, std::size_t{1'000'000}}) {
    SCOPED_TRACE(depth);
    const std::string hook = R"({"transcript_path":"/etc/passwd","x":)" + std::string(depth, '[') +
                             std::string(depth, ']') + "}";
    const nlohmann::json request = {{"cmd", "flush"}, {"payload", {{"hook_json", hook}}}};
    EXPECT_EQ(ask_long(request.dump() + "\n"), kTooDeep);
    EXPECT_TRUE(ask("{\"cmd\":\"status\"}\n").ends_with("\"ok\":true}\n")) << daemon_->stderr_text();
  }
}

TEST_F(DaemonProtocol, ALineOfBracketsUpToTheLineLimitIsRefusedInLittleMemory) {
  const pid_t pid = daemon_->pid();
  // Start the peak from the present size, so the figure after is this
  // request's own.
  {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
  }
  const auto before = status_kib(pid, "VmHWM:");
  ASSERT_TRUE(before);
  // 16 MiB with its line feed: the longest line the daemon reads.
  EXPECT_EQ(ask_long(std::string((std::size_t{16} << 20) - 1, '[') + "\n"), kTooDeep);
  const auto after = status_kib(pid, "VmHWM:");
  ASSERT_TRUE(after);
  EXPECT_LT(*after - *before, 100 * 1024) << "peak " << *before << " kB -> " << *after << " kB";
  EXPECT_TRUE(ask("{\"cmd\":\"status\"}\n").ends_with("\"ok\":true}\n")) << daemon_->stderr_text();
}

}  // namespace
}  // namespace orv
