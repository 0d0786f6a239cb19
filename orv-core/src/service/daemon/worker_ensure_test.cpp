// Worker ping and launch against a stand-in listener on `.orv/worker.sock`
// and a stand-in worker program that records how it was started.
#include "daemon/worker_ensure.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"
#include "support/unix_listener.h"

namespace orv::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::testing::read_file;
using orv::testing::TempDir;

// Answers each connection's first line with `reply`, or holds it without a
// word when `reply` is empty, until destroyed.
class StandInWorker {
 public:
  // The comma expression creates `.orv` before the listener gets its path, as a socket cannot be
  // bound in a folder that does not exist.
  StandInWorker(const fs::path& root, std::string reply)
      : reply_(std::move(reply)),
        listener_((fs::create_directories(root / ".orv"), worker_socket_path(root)), 4,
                  [this](int c) { serve(c); }) {}
  // Takes the lock because serve may be appending while the test reads.
  std::string received() const {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  // Records the request before it replies, so once worker_ping has returned with a reply,
  // received() already holds the whole line.
  void serve(int c) {
    const std::string line = orv::testing::read_first_line(c);
    {
      std::lock_guard lock(mu_);
      received_ += line;
    }
    // The silent case polls stopping() every 10 ms rather than blocking, so the handler ends soon
    // after the listener is told to stop and the destructor is not held up.
    if (reply_.empty()) {
      while (!listener_.stopping()) std::this_thread::sleep_for(10ms);
    } else {
      (void)::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }

  std::string reply_;
  mutable std::mutex mu_;
  std::string received_;
  // Declared last so that it is built after, and destroyed before, the text and mutex its handler
  // uses. Moving it up would let a connection reach members that are not there.
  orv::testing::UnixListener listener_;
};

// A worker program that writes down its arguments, folder, environment,
// standard streams, open descriptors and session, then says so on stderr.
fs::path launcher(const TempDir& tools) {
  // The script reads its stdout and descriptors before the braces, because inside them stdout is
  // already the record file. The record is written as `launched.tmp` and then moved, so a reader
  // never sees half of it. Field 6 of `/proc/<pid>/stat` is the session id; cutting at spaces
  // works because the program's name holds none.
  const auto path = tools.write("worker-standin",
                                "#!/bin/sh\n"
                                "out=\"$(dirname \"$0\")/launched\"\n"
                                "stdout=$(readlink /proc/$$/fd/1)\n"
                                "fds=$(for f in /proc/$$/fd/*; do readlink \"$f\"; done)\n"
                                "{\n"
                                "  echo \"args=$*\"\n"
                                "  echo \"cwd=$(pwd)\"\n"
                                "  echo \"search=$ORV_WORKER_SOCKET_SEARCH\"\n"
                                "  echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
                                "  echo \"stdout=$stdout\"\n"
                                "  echo \"fds=$fds\"\n"
                                "  echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                                "  echo \"pid=$$\"\n"
                                "} > \"$out.tmp\"\n"
                                "echo 'stand-in worker started' >&2\n"
                                "mv \"$out.tmp\" \"$out\"\n");
  // Adds the execute bit, without which the launch itself would fail.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Waits at most 300 times 10 ms, about 3 s, and then reads the file whether or not it appeared, so
// a worker that never started shows up in the caller's own expectations.
std::string wait_for(const fs::path& file) {
  for (int i = 0; i < 300 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
  return read_file(file);
}

TEST(WorkerPing, RepliesThatCountAsHealthy) {
  struct Case {
    std::string reply;
    std::string outcome;
  };
  // The second and third cases mark the border: a quoted pong counts even when the connection
  // closes without a line feed, an unquoted one does not. The last shows that the payload is
  // trimmed before it is reported.
  const Case cases[] = {
      {"{\"ok\":true,\"stdout\":\"pong\"}\n", "<ok>"},
      {"{\"reply\":\"pong\"}", "<ok>"},  // closed without a line feed
      {"pong\n", "worker ping returned unexpected payload: pong"},
      {"  {\"ok\":false}  \n", "worker ping returned unexpected payload: {\"ok\":false}"},
  };
  for (const auto& c : cases) {
    TempDir root;
    StandInWorker worker(root.path(), c.reply);
    auto ping = worker_ping(root.path());
    EXPECT_EQ(ping ? "<ok>" : ping.error().chain(), c.outcome) << c.reply;
    EXPECT_EQ(worker.received(), "{\"cmd\":\"ping\"}\n");
  }
}

TEST(WorkerPing, NoListenerAndASilentOne) {
  TempDir root;
  auto missing = worker_ping(root.path());
  ASSERT_FALSE(missing);
  // The root has no `.orv` folder yet, so the connect fails at once with the system's reason for a
  // missing path.
  EXPECT_EQ(missing.error().chain(), "sock_connect: No such file or directory");

  StandInWorker silent(root.path(), "");
  const auto start = std::chrono::steady_clock::now();
  auto ping = worker_ping(root.path());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(ping);
  // The default read limit is 2 s. The lower bound leaves 100 ms of slack and shows that the ping
  // really waited; the upper one shows that it gave up.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3s);
}

TEST(WorkerEnsure, AHealthyWorkerIsLeftAlone) {
  TempDir root;
  TempDir tools;
  StandInWorker worker(root.path(), "{\"stdout\":\"pong\"}\n");
  ASSERT_TRUE(worker_ensure(root.path(), {launcher(tools)}));
  // Absence can only be checked after a pause: a launcher started by mistake would need a moment
  // to write its record.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(tools.path() / "launched"));
}

TEST(WorkerEnsure, WithoutAWorkerOneIsLaunchedDetached) {
  TempDir root;
  TempDir tools;
  // A descriptor this process left inheritable must not reach the worker.
  const int leak = ::open(tools.write("leak-marker", "").c_str(), O_RDONLY);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(worker_ensure(root.path(), {launcher(tools)}));
  // With no socket the ping fails immediately, and the launch must not wait for the worker, so the
  // whole call stays well below the 2 s ping limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ::close(leak);
  const std::string rec = wait_for(tools.path() / "launched");
  EXPECT_NE(rec.find("args=worker start --background\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("cwd=" + root.path().string() + "\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("search=1\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("stdin=/dev/null\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("stdout=/dev/null\n"), std::string::npos) << rec;
  // `fds` lists the target of each open descriptor, so an inherited one would show up here by its
  // file name.
  EXPECT_EQ(rec.find("leak-marker"), std::string::npos) << rec;
  // Standard error is the one stream not sent to `/dev/null`, so the log appears among the
  // descriptors.
  EXPECT_NE(rec.find("system.log"), std::string::npos) << rec;
  // Cuts out the digits between `pid=` and the next line feed: for `pid=123` the start moves 4
  // past the match and the length is 7 - 4 = 3. A session id equal to the process id means the
  // worker leads a session of its own, which is what detaches it from this process.
  const auto pid =
      rec.substr(rec.find("pid=") + 4, rec.find('\n', rec.find("pid=")) - rec.find("pid=") - 4);
  EXPECT_NE(rec.find("sid=" + pid + "\n"), std::string::npos) << rec;
  // Polls for up to 1 s until the worker's line is in the log. The exact comparison after it also
  // proves that the launch adds no text of its own.
  for (int i = 0; i < 100; ++i) {
    if (read_file(root.path() / ".orv" / "system.log").find("stand-in worker started") !=
        std::string::npos)
      break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(read_file(root.path() / ".orv" / "system.log"), "stand-in worker started\n");
}

// The listener accepts but never answers, so the ping uses up its 2 s before the launch. The 3 s
// bound covers both, and the socket still being held does not prevent the launch.
TEST(WorkerEnsure, ASilentWorkerFailsItsPingThenALaunchFollows) {
  TempDir root;
  TempDir tools;
  StandInWorker silent(root.path(), "");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(worker_ensure(root.path(), {launcher(tools)}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_NE(wait_for(tools.path() / "launched").find("args=worker start --background"),
            std::string::npos);
}

// message() gives only the outermost context, while chain() also carries the system's reason, so a
// program that cannot be run is reported to the caller and not lost in the child.
TEST(WorkerEnsure, ALaunchThatCannotStartIsAnError) {
  TempDir root;
  TempDir tools;
  auto failed = worker_ensure(root.path(), {tools.path() / "no-such-program"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to spawn worker");
  EXPECT_NE(failed.error().chain().find("No such file or directory"), std::string::npos);
}

// The third case hides the matching words beneath a context, which is found only because the whole
// chain is searched. The last two are a successful ping and one that never finished.
TEST(WorkerPing, WouldBlockTellsBusyFromGone) {
  EXPECT_TRUE(is_would_block(Status(fail("sock_connect: Resource temporarily unavailable"))));
  EXPECT_TRUE(is_would_block(Status(fail("read: os error 35"))));
  EXPECT_TRUE(is_would_block(Status(fail(Error("operation would block").context("ping")))));
  EXPECT_FALSE(is_would_block(Status(fail("sock_connect: Permission denied"))));
  EXPECT_FALSE(is_would_block(Status()));
  EXPECT_FALSE(is_would_block(std::nullopt));
}

}  // namespace
}  // namespace orv::daemon
