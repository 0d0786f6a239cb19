// The daemon's listener and connections over real Unix sockets in a
// temporary project folder.
#include "daemon/socket_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/dispatcher.h"
#include "daemon_link/socket_client.h"
#include "support/foreign_peer.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The caller owns the returned descriptor and must close it; -1 means the connection was refused
// or the path is missing.
int connect_to(const fs::path& path) {
  // Close-on-exec matters here because client and server share this process: the exec test lists a
  // child's descriptors and expects no socket among them, the client's end included.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed above, so leaving the last byte alone keeps the path terminated. A path
  // over 107 bytes would be cut short, so the long-path test goes through the daemon's own client
  // instead.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes (or `wait` passes).
std::string read_to_close(int fd, std::chrono::milliseconds wait) {
  std::string out;
  // Fixed once for the whole read, so a server that trickles bytes cannot stretch the wait.
  auto deadline = Clock::now() + wait;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The marker is added to whatever has arrived, so a comparison with "" proves both that
    // nothing was sent and that the server closed.
    if (left.count() <= 0) return out + "<still open>";
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check above decides
    // whether to stop.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // 0 is an orderly close. An error, such as a reset when the server closes with bytes still
    // unread, counts as closed too.
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

struct Exchange {
  std::string reply;
  std::chrono::milliseconds took{};
};

// Sends the bytes as they are, adding no line feed, then reads until the server closes. The
// default wait is longer than the server's 5 s read limit, so a client that is timed out sees the
// close and not the marker. On a failed connect `took` stays 0, so an upper bound on the time
// proves nothing unless the reply is checked as well.
Exchange talk(const fs::path& path, std::string_view bytes, std::chrono::milliseconds wait = 10s) {
  Exchange ex;
  auto start = Clock::now();
  int fd = connect_to(path);
  if (fd < 0) {
    ex.reply = "<connect failed>";
    return ex;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Without MSG_NOSIGNAL a server that closes early, as on a line over the limit, would kill the
    // whole test process with SIGPIPE.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early; what it sent still counts
    done += static_cast<std::size_t>(n);
  }
  ex.reply = read_to_close(fd, wait);
  ex.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  ::close(fd);
  return ex;
}

// Runs a real accept loop on its own thread for each test, with the server, its state and the
// clients all in one process. That is why tests can read open_connections() directly, capture the
// server's stderr and change the environment it sees.
class SocketServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_shared<DaemonState>();
    state_->root = dir_.path();
    // The socket's folder has to exist before the bind.
    fs::create_directories(dir_.path() / ".orv");
    auto listener = Listener::bind(sock());
    ASSERT_TRUE(listener) << listener.error().chain();
    listener_.emplace(std::move(*listener));
    // The socket is already bound when the thread starts, so a test may connect at once; the
    // kernel queues the connection until the loop accepts it.
    loop_ = std::thread([this] { accept_loop(*listener_, state_); });
  }
  // GoogleTest calls this even when SetUp or the test body stopped at a failed ASSERT, so it must
  // cope with a listener that was never made.
  void TearDown() override {
    // The handler is installed without naming a state, so it would carry over into later tests,
    // one of which expects `prompt` to be unavailable. It may also refer to locals of the test
    // body, which are gone by now.
    install_prompt_handler(nullptr);
    // Empty after a failed bind, or when the test has stopped and joined the loop itself; joining
    // the thread a second time would throw.
    if (!listener_) return;
    listener_->stop();
    loop_.join();
    // Requests already handed to their threads outlive the accept loop. Waiting for them keeps the
    // connection count, which belongs to no single listener, from leaking into the next test.
    auto deadline = Clock::now() + 10s;
    while (open_connections() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(open_connections(), 0);
  }
  fs::path sock() const { return dir_.path() / ".orv" / "daemon.sock"; }

  testing::TempDir dir_;
  StatePtr state_;
  // Optional because binding can fail. It must stay in place until `loop_` is joined, since the
  // loop works on it by reference.
  std::optional<Listener> listener_;
  std::thread loop_;
};

TEST_F(SocketServerTest, AnswersEachRequestLineByItsForm) {
  struct Case {
    std::string request;
    std::string reply_prefix;  // the reply starts with this
    std::string reply_suffix;  // and ends with this
  };
  const std::string name24(24, 'x');
  // The expected texts rely on the JSON library writing object keys in sorted order: `data` or
  // `error` comes before `ok`, whatever order the reply was built in.
  const std::vector<Case> cases = {
      {"  {\"cmd\":\"status\"}  \n", "{\"data\":{\"build_profile\":\"release\",\"exe_mtime\":",
       ",\"version\":\"0.6.62\"},\"ok\":true}\n"},
      {"{\"cmd\":\"status\",\"payload\":[1,2]}\n", "{\"data\":{\"build_profile\":\"release\"",
       "\"ok\":true}\n"},
      {"\n", "{\"error\":\"invalid JSON: [json.exception.parse_error.101]",
       "unexpected end of input; expected '[', '{', or a literal\",\"ok\":false}\n"},
      {"{\"cmd\":\"status\"} {}\n", "{\"error\":\"invalid JSON: ", "\"ok\":false}\n"},
      // The parser's message quotes only the first byte of this character.
      {"[\xe2\x80\xa8]\n", "{\"error\":\"invalid JSON: ", "\"ok\":false}\n"},
      {"{\"cmd\":\"STATUS\"}\n", "{\"error\":\"unknown command: STATUS\",\"ok\":false}\n", ""},
      {"[]\n", "{\"error\":\"unknown command: \",\"ok\":false}\n", ""},
      {"\"status\"\n", "{\"error\":\"unknown command: \",\"ok\":false}\n", ""},
      {"{\"cmd\":\"" + name24 + "\"}\n",
       "{\"error\":\"unknown command: " + name24 + "\",\"ok\":false}\n", ""},
      {"{\"cmd\":\"mem_swap_start\"}\n",
       "{\"error\":\"unknown command: mem_swap_start\",\"ok\":false}\n", ""},
      {"{\"cmd\":\"memory_queues\"}\n",
       "{\"error\":\"memory_queues: memory.db is not open\",\"ok\":false}\n", ""},
      {"{\"cmd\":\"prompt\"}\n",
       "{\"error\":\"prompt is not available in this build\",\"ok\":false}\n", ""},
      {"{\"cmd\":\"interview_mark_answered\"}\n",
       "{\"error\":\"interview_mark_answered is not available in this build\",\"ok\":false}\n", ""},
      // Only the first line is answered; a line without its LF still counts.
      {"{\"cmd\":\"nope1\"}\n{\"cmd\":\"status\"}\n",
       "{\"error\":\"unknown command: nope1\",\"ok\":false}\n", ""},
      {"\xff{\"cmd\":\"status\"}\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Exchange ex = talk(sock(), c.request);
    EXPECT_TRUE(ex.reply.starts_with(c.reply_prefix)) << ex.reply;
    EXPECT_TRUE(ex.reply.ends_with(c.reply_suffix)) << ex.reply;
    // Well under the 5 s read limit, so a reply that came only once the read had timed out would
    // fail.
    EXPECT_LT(ex.took, 2s);
  }
  // A status reply is one object holding the report.
  Exchange ex = talk(sock(), "{\"cmd\":\"status\"}\n");
  // Parsing throws on trailing text, so this also shows that the reply holds a single JSON value.
  auto reply = nlohmann::json::parse(ex.reply);
  EXPECT_EQ(reply["data"]["stale_binary"], false);
  // The server runs on a thread of this process, so both sides have the same pid.
  EXPECT_EQ(reply["data"]["pid"], ::getpid());
  EXPECT_EQ(std::count(ex.reply.begin(), ex.reply.end(), '\n'), 1);
}

TEST_F(SocketServerTest, SilentAndUnfinishedClientsAreClosedAfterFiveSecondsUnanswered) {
  ::testing::internal::CaptureStderr();
  // The half-sent line and the empty connection wait side by side, so the test lasts about five
  // seconds and not ten.
  std::thread partial([&] {
    Exchange ex = talk(sock(), "{\"cmd\":\"sta");
    EXPECT_EQ(ex.reply, "");
    EXPECT_GE(ex.took, 4900ms);
    EXPECT_LT(ex.took, 7s);
  });
  // With no bytes to send, talk() only connects and waits.
  Exchange ex = talk(sock(), "");
  partial.join();
  EXPECT_EQ(ex.reply, "");
  EXPECT_GE(ex.took, 4900ms);
  EXPECT_LT(ex.took, 7s);
  // A client that times out is not an error, so it leaves nothing in the log.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(SocketServerTest, ConnectionErrorsAreLoggedOnlyUnderDebug) {
  testing::EnvGuard env;
  env.set("DEBUG", nullptr);
  ::testing::internal::CaptureStderr();
  // 0xC3 opens a two-byte character, but the quote after it cannot continue one, so the line is
  // not valid UTF-8.
  EXPECT_EQ(talk(sock(), "{\"cmd\":\"\xc3\"}\n").reply, "");
  // The connection has to be over before the capture is read; otherwise a line logged late would
  // be missed and the check would pass for the wrong reason.
  auto deadline = Clock::now() + 5s;
  while (open_connections() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // Even an empty value turns the message on: it is the variable being set that counts, not what
  // it holds.
  env.set("DEBUG", "");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(talk(sock(), "{\"cmd\":\"\xc3\"}\n").reply, "");
  // The connection's thread writes the line as it ends, after the close.
  deadline = Clock::now() + 5s;
  while (open_connections() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] connection error: stream did not contain valid UTF-8\n");
}

TEST_F(SocketServerTest, LinesAreReadWholeUpToSixteenMebibytes) {
  // Builds a valid request of exactly `total` bytes, line feed included. Head and tail take 27 and
  // 3 bytes, so 1'000'000 gives 999'970 letters; a total below 30 would wrap round in the
  // subtraction.
  auto line_of = [](std::size_t total) {
    std::string head = "{\"cmd\":\"status\",\"payload\":\"";
    std::string tail = "\"}\n";
    return head + std::string(total - head.size() - tail.size(), 'a') + tail;
  };
  EXPECT_TRUE(talk(sock(), line_of(1'000'000)).reply.ends_with("\"ok\":true}\n"));
  // 16u << 20 is 16'777'216 bytes with the line feed, the longest line that is served. One byte
  // more, below, is closed without a reply.
  EXPECT_TRUE(talk(sock(), line_of(16u << 20), 30s).reply.ends_with("\"ok\":true}\n"));
  EXPECT_EQ(talk(sock(), line_of((16u << 20) + 1), 30s).reply, "");
}

TEST_F(SocketServerTest, ConcurrentClientsAreAllServed) {
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&] {
      if (talk(sock(), "{\"cmd\":\"status\"}\n").reply.ends_with("\"ok\":true}\n")) ++answered;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), 16);
}

TEST_F(SocketServerTest, LinesThatComeInPiecesOrWithoutTheirLineFeedAreAnswered) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;  // sent 150 ms apart
    bool shut_after;                  // the client then shuts down its sending side
    std::string reply_suffix;         // "" for no reply at all
  };
  // 27 bytes of opening and 9000 letters make 9027. Cut at 8500, the first piece already exceeds 8
  // KiB with no line feed in it, and the second brings the other 527 bytes and the ending. This
  // covers a line whose reading has to go on after the connection is handed to a thread.
  const std::string big = "{\"cmd\":\"status\",\"payload\":\"" + std::string(9000, 'a');
  const std::vector<Case> cases = {
      {"split line", {"{\"cmd\":", "\"status\"}\n"}, false, "\"ok\":true}\n"},
      {"no line feed", {"{\"cmd\":\"status\"}"}, true, "\"ok\":true}\n"},
      {"split, no line feed", {"{\"cmd\":\"sta", "tus\"}"}, true, "\"ok\":true}\n"},
      {"split after a read buffer",
       {big.substr(0, 8500), big.substr(8500) + "\"}\n"},
       false,
       "\"ok\":true}\n"},
      {"split unknown command",
       {"{\"cmd\":\"no", "pe\"}\n"},
       false,
       "{\"error\":\"unknown command: nope\",\"ok\":false}\n"},
      {"nothing, then shut", {}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    int fd = connect_to(sock());
    ASSERT_GE(fd, 0);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      // The pause lets the server read the earlier piece by itself; sent back to back, the pieces
      // could arrive as one.
      if (i > 0) std::this_thread::sleep_for(150ms);
      ASSERT_EQ(::send(fd, c.pieces[i].data(), c.pieces[i].size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(c.pieces[i].size()));
    }
    // Closing only the sending side gives the server an end of input, which completes a line
    // without a line feed, while the reply can still come back.
    if (c.shut_after) ::shutdown(fd, SHUT_WR);
    // Shorter than the 5 s read limit, so a server that missed the end of input would show up as
    // still open.
    std::string reply = read_to_close(fd, 3s);
    ::close(fd);
    if (c.reply_suffix.empty()) {
      EXPECT_EQ(reply, "");
    } else {
      EXPECT_TRUE(reply.ends_with(c.reply_suffix)) << reply;
      EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 1) << reply;
    }
    EXPECT_LT(Clock::now() - start, 2s);
  }
}

TEST_F(SocketServerTest, NeitherSilentClientsNorSlowCommandsHoldUpAStatus) {
  install_prompt_handler([](const nlohmann::json&, const StatePtr&) {
    // Long enough to outlast every status request below, yet under the prompt's 2.8 s outer limit,
    // so the full reply comes back.
    std::this_thread::sleep_for(1500ms);
    return nlohmann::json{{"ok", true}, {"data", {{"additional_context", "slow"}}}};
  });
  // Far more silent clients than there are loops, and one that stops
  // half-way through its line.
  std::vector<int> silent;
  for (int i = 0; i < 64; ++i) {
    silent.push_back(connect_to(sock()));
    ASSERT_GE(silent.back(), 0);
  }
  int unfinished = connect_to(sock());
  ASSERT_GE(unfinished, 0);
  // The 11 bytes are the text without its terminating NUL.
  ASSERT_EQ(::send(unfinished, "{\"cmd\":\"sta", 11, MSG_NOSIGNAL), 11);
  std::vector<std::thread> prompts;
  std::atomic<int> prompts_answered{0};
  for (int i = 0; i < 8; ++i) {
    prompts.emplace_back([&] {
      if (talk(sock(), "{\"cmd\":\"prompt\"}\n").reply ==
          "{\"data\":{\"additional_context\":\"slow\"},\"ok\":true}\n")
        ++prompts_answered;
    });
  }
  // 64 silent clients, one unfinished line and 8 prompts make 73. The measurement starts only once
  // all of them are open on the server.
  auto deadline = Clock::now() + 5s;
  while (open_connections() < 73 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(open_connections(), 73);  // all of them accepted (no ASSERT: threads are out)

  ::testing::internal::CaptureStderr();  // the prompts' slow lines
  // Sixteen clients at once, a few requests each, all answered long before
  // the prompts end.
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  std::atomic<long> slowest_ms{0};
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&] {
      for (int r = 0; r < 5; ++r) {
        Exchange ex = talk(sock(), "{\"cmd\":\"status\"}\n", 3s);
        if (ex.reply.ends_with("\"ok\":true}\n")) ++answered;
        long ms = ex.took.count();
        // Raises the shared maximum without a lock. A failed exchange reloads `seen`, so the loop
        // ends when `ms` has been stored or another thread has stored something at least as large.
        for (long seen = slowest_ms.load();
             ms > seen && !slowest_ms.compare_exchange_weak(seen, ms);) {
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), 80);
  // Far below both the 1.5 s prompts and the 5 s read limit, so a status that had to wait for
  // either would fail.
  EXPECT_LT(slowest_ms.load(), 500);

  for (auto& t : prompts) t.join();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(prompts_answered.load(), 8);
  for (int fd : silent) ::close(fd);
  ::close(unfinished);
}

// Requests that leave the loops run at once, each on a thread, and the
// threads are kept for the next ones rather than started per request.
TEST_F(SocketServerTest, HandedOffRequestsRunAtOnceOnThreadsThatAreKept) {
  std::mutex mu;
  std::set<pid_t> threads;
  std::atomic<int> sleep_ms{300};
  install_prompt_handler([&](const nlohmann::json&, const StatePtr&) {
    {
      // Up to eight handlers run at once and share the set.
      std::lock_guard lock(mu);
      threads.insert(static_cast<pid_t>(::gettid()));
    }
    // Slept outside the lock on purpose: holding it would make the handlers run one after another
    // and break the timing check below.
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms.load()));
    return nlohmann::json{{"ok", true}, {"data", {{"additional_context", "done"}}}};
  });
  const std::string done = "{\"data\":{\"additional_context\":\"done\"},\"ok\":true}\n";

  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  const auto start = Clock::now();
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&] {
      if (talk(sock(), "{\"cmd\":\"prompt\"}\n").reply == done) ++answered;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), 8);
  EXPECT_LT(Clock::now() - start, 1500ms);  // one after another would take 2.4 s
  // The clients are joined and each had the handler's full reply, so no handler is still adding to
  // the set.
  const std::size_t at_once = threads.size();
  EXPECT_EQ(at_once, 8u);

  // One after another now: the threads kept from the round before take
  // them (each prompt holds two: its connection's and its run's).
  sleep_ms = 0;
  {
    std::lock_guard lock(mu);
    threads.clear();
  }
  for (int i = 0; i < 40; ++i) EXPECT_EQ(talk(sock(), "{\"cmd\":\"prompt\"}\n").reply, done);
  // With 8 threads seen before, the bound is 17: the 16 that the first round could have used in
  // either role, and one to spare.
  EXPECT_LE(threads.size(), 2 * at_once + 1);  // a thread per request would give 40
}

TEST_F(SocketServerTest, StopClosesConnectionsStillWaitingAndLetsRunningRequestsFinish) {
  // Shared with the handler, so the flag lives as long as the handler does, even if an ASSERT ends
  // the test body early.
  auto started = std::make_shared<std::atomic<bool>>(false);
  install_prompt_handler([started](const nlohmann::json&, const StatePtr&) {
    started->store(true);
    std::this_thread::sleep_for(500ms);
    return nlohmann::json{{"ok", true}, {"data", {{"additional_context", "done"}}}};
  });
  std::vector<int> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(connect_to(sock()));
  Exchange running;
  std::thread prompt([&] { running = talk(sock(), "{\"cmd\":\"prompt\"}\n"); });
  auto deadline = Clock::now() + 5s;
  // Both conditions are needed. If the prompt had not reached its handler, stop() might find its
  // connection still waiting for a line and close it unanswered.
  while ((open_connections() < 9 || !started->load()) && Clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(open_connections(), 9);
  ASSERT_TRUE(started->load());

  const auto stop_at = Clock::now();
  listener_->stop();
  loop_.join();
  EXPECT_LT(Clock::now() - stop_at, 1s);
  for (int fd : silent) {
    // An empty result rules out the marker, so the server really did close these within the
    // second.
    EXPECT_EQ(read_to_close(fd, 1s), "");  // closed, unanswered
    ::close(fd);
  }
  // `running` is written by that thread and may be read only after the join.
  prompt.join();
  EXPECT_EQ(running.reply, "{\"data\":{\"additional_context\":\"done\"},\"ok\":true}\n");
  // Nothing accepts any more.
  EXPECT_EQ(talk(sock(), "{\"cmd\":\"status\"}\n", 300ms).reply, "<still open>");
  deadline = Clock::now() + 5s;
  while (open_connections() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(open_connections(), 0);
  // Kept until now because the request after the stop needs a socket that still takes connections
  // into its queue. Emptying it tells TearDown that the loop is already joined.
  listener_.reset();
}

TEST_F(SocketServerTest, SocketIsOwnerOnlyAndNoDescriptorOutlivesExec) {
  struct stat st {};
  ASSERT_EQ(::stat(sock().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // With a connection held open on the server's side, a program started
  // from this process sees none of the server's descriptors.
  int held = connect_to(sock());
  ASSERT_GE(held, 0);
  // Until the server has accepted, there is no descriptor on its side that a child could inherit.
  auto deadline = Clock::now() + 5s;
  while (open_connections() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(open_connections(), 1);

  int out[2];
  // Both ends close on exec; only the copy that the spawn action puts on standard output survives
  // in the child.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // `/proc/self` is resolved by `ls` itself, so the listing shows the child's descriptors and not
  // this process's.
  const char* argv[] = {"/bin/ls", "-l", "/proc/self/fd", nullptr};
  pid_t child = -1;
  ASSERT_EQ(
      ::posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ),
      0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string listing;
  char buf[4096];
  // Ends at end of file, which can come only because this process closed its own write end first.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    listing.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Shows that the listing was really produced; on empty output the two checks below would pass
  // without proving anything.
  EXPECT_NE(listing.find(" 1 -> pipe:"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("eventfd"), std::string::npos) << listing;
  ::close(held);
}

TEST_F(SocketServerTest, ClientOfAnotherUidIsClosedWithoutReply) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // An owner-only socket would stop the other uid at connect, before the server's own check of who
  // is calling.
  testing::open_to_everyone(dir_.path(), sock());
  ::testing::internal::CaptureStderr();
  static constexpr char kRequest[] = "{\"cmd\":\"status\"}\n";
  EXPECT_TRUE(testing::closed_unanswered_for_other_user(sock(), kRequest));
  // The owner is still served.
  EXPECT_TRUE(talk(sock(), "{\"cmd\":\"status\"}\n").reply.ends_with("\"ok\":true}\n"));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[qo daemon] refused a connection from uid 65534"), std::string::npos) << err;
  // The count shows that serving the owner added nothing to the log.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(SocketServerTest, PromptRunsUnderTheOuterLimitAndSlowCommandsAreLogged) {
  // A stand-in prompt hook that takes as long as the request asks.
  install_prompt_handler([](const nlohmann::json& request, const StatePtr&) {
    // The handler captures nothing, so a run that sleeps on after its request was answered touches
    // no local of this test.
    std::this_thread::sleep_for(std::chrono::milliseconds(request["payload"]["ms"].get<int>()));
    return nlohmann::json{{"ok", true}, {"data", {{"additional_context", "ctx"}}}};
  });
  ::testing::internal::CaptureStderr();
  Exchange quick = talk(sock(), "{\"cmd\":\"prompt\",\"payload\":{\"ms\":0}}\n");
  Exchange slow = talk(sock(), "{\"cmd\":\"prompt\",\"payload\":{\"ms\":1100}}\n");
  // 4000 ms passes the 2800 ms outer limit, so the partial note is returned while the handler is
  // still asleep.
  Exchange over = talk(sock(), "{\"cmd\":\"prompt\",\"payload\":{\"ms\":4000}}\n");
  // Safe to read now: a slow command is logged before its reply is written, so a client that has
  // its reply knows the line is out.
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(quick.reply, "{\"data\":{\"additional_context\":\"ctx\"},\"ok\":true}\n");
  EXPECT_EQ(slow.reply, quick.reply);
  auto partial = nlohmann::json::parse(over.reply);
  EXPECT_EQ(partial["ok"], true);
  EXPECT_EQ(partial["data"]["recall_degraded"], "handler-budget");
  EXPECT_TRUE(partial["data"]["additional_context"].get<std::string>().starts_with(
      "### orv Memory: PARTIAL (reason: handler-budget"));
  EXPECT_GE(over.took, 2800ms);
  EXPECT_LT(over.took, 3500ms);

  EXPECT_NE(
      err.find("[hook-prompt] OUTER budget exceeded (2800ms) — returning a PARTIAL note instead of "
               "memories (client budgets: gateway 3s / Cursor hook 5s)\n"),
      std::string::npos)
      << err;
  // Only the leading digits are matched, which leaves room for some delay: 1103 ms passes as well
  // as 1100.
  EXPECT_NE(err.find("[daemon-slow] `prompt` took 11"), std::string::npos) << err;
  EXPECT_NE(err.find("[daemon-slow] `prompt` took 28"), std::string::npos) << err;
  // One line for the exceeded limit and one for each of the two slow commands; the quick prompt
  // adds none.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

TEST_F(SocketServerTest, BrandStackRefusesMemoryReadsOnly) {
  testing::EnvGuard env;
  // The spaces show that the value is trimmed before it is compared. The server has been running
  // since SetUp, so the setting has to be read after startup.
  env.set("ORV_STACK", " brand ");
  ::testing::internal::CaptureStderr();
  Exchange refused = talk(sock(), "{\"cmd\":\"page_match\"}\n");
  Exchange passed = talk(sock(), "{\"cmd\":\"status\"}\n");
  std::string err = ::testing::internal::GetCapturedStderr();
  // A refusal is still `ok: true`, with empty results and the reason, so it does not look like a
  // failed command.
  EXPECT_EQ(
      refused.reply,
      "{\"data\":{\"additional_context\":\"\",\"reason\":\"brand_mode_requires_member_principal\","
      "\"results\":[]},\"ok\":true,\"reason\":\"brand_mode_requires_member_principal\"}\n");
  EXPECT_TRUE(passed.reply.ends_with("\"ok\":true}\n"));
  EXPECT_EQ(err, "[brand-guard] refused `page_match`: brand_mode_requires_member_principal\n");
}

TEST(SocketListenerTest, LeftoverSocketIsReplacedButNoOtherFile) {
  testing::TempDir dir;
  fs::path sock = dir.path() / "daemon.sock";
  {
    auto first = Listener::bind(sock);
    ASSERT_TRUE(first);
  }
  // The first listener's file stays behind, as after a killed daemon.
  ASSERT_TRUE(fs::is_socket(sock));
  // Binding to a path that exists fails, so success here means the leftover socket was removed
  // first.
  auto second = Listener::bind(sock);
  ASSERT_TRUE(second) << second.error().chain();

  fs::path plain = dir.write("plain.sock", "keep me");
  // Only a socket may be replaced. An ordinary file at the path makes the bind fail and keeps its
  // contents.
  auto refused = Listener::bind(plain);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("is not a socket"), std::string::npos);
  EXPECT_EQ(testing::read_file(plain), "keep me");
}

TEST(SocketListenerTest, LongProjectPathIsServedThroughItsShortStandIn) {
  testing::TempDir dir;
  // The two folders add 122 bytes with their separators and the socket's own part 17 more, which
  // takes the path past the 107 that fit in a Unix socket address whatever the temporary folder is
  // called.
  fs::path root = dir.path() / std::string(60, 'p') / std::string(60, 'q');
  fs::create_directories(root / ".orv");
  fs::path sock = root / ".orv" / "daemon.sock";
  ASSERT_GT(sock.native().size(), 107u);
  testing::EnvGuard env;
  // The client call below is given no path, so it has to find this project through the
  // environment.
  env.set("ORV_PROJECT_PATH", root.c_str());

  auto listener = Listener::bind(sock);
  ASSERT_TRUE(listener) << listener.error().chain();
  EXPECT_NE(listener->endpoint(), sock);
  EXPECT_LE(listener->endpoint().native().size(), 107u);
  EXPECT_TRUE(fs::is_symlink(sock));
  auto state = std::make_shared<DaemonState>();
  std::thread loop([&] { accept_loop(*listener, state); });

  auto reply = daemon_link::sock_client::request("status", nlohmann::json::object());
  EXPECT_TRUE(reply) << reply.error().chain();
  // An ASSERT would return while `loop` is still running, and destroying a joinable thread ends
  // the process.
  if (reply) {
    EXPECT_EQ((*reply)["pid"], ::getpid());
  }

  // Stop, join, then remove: the loop uses the listener by reference, so it must be over before
  // the files go and the listener is destroyed.
  listener->stop();
  loop.join();
  listener->remove_files();
  // The link itself is examined and not its target; a link left dangling would otherwise pass as
  // already removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
  EXPECT_FALSE(fs::exists(listener->endpoint()));
}

}  // namespace
}  // namespace orv::daemon
