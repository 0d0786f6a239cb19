// The daemon's life as a process of its own: start-up files and lines, the
// lock against a second start, the graceful end on SIGTERM and SIGINT, and
// a new start after a kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "daemon_link/socket_client.h"
#include "channel/socket_endpoint.h"
#include "process/spawn.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::testing::read_file;
using orv::testing::TempDir;

// The tests take this log line as the sign that the daemon is up: after it they read the pid file
// and connect to the socket without retrying. It has to match the log byte for byte, "3 handle(s)"
// included, so another pool size or wording makes each wait fail.
const char* const kStandInPool =
    "[qo daemon] memory search: read-only WAL pool active (3 handle(s) — searches never block "
    "on writes or each other)";

// Keeps the process together with its log, because waiting for a line has to watch both: the text
// may appear, or the process may end without writing it.
struct Daemon {
  process::Child child;
  fs::path log;
};

// The child takes the project folder as argv[1] and its log file as argv[2]; two tests overwrite
// argv[1] to provoke other endings. HOME points into the project and the listed variables carry no
// value, so the caller's own settings don't steer the child.
process::SpawnOptions daemon_options(const fs::path& project, const fs::path& log,
                                     std::vector<process::EnvChange> extra = {}) {
  process::SpawnOptions options;
  options.argv = {ORV_DAEMON_CHILD_BIN, project.string(), log.string()};
  options.cwd = project;
  options.env = {{"HOME", project.string()},        {"ORV_PROJECT_PATH", std::nullopt},
                 {"DEBUG", std::nullopt},           {"ORT_DYLIB_PATH", std::nullopt},
                 {"XDG_RUNTIME_DIR", std::nullopt}, {"ORV_MEMORY_ROOT", std::nullopt}};
  // Appended last, so an extra entry follows the default for the same name: the second start below
  // passes DEBUG=1 after the DEBUG entry without a value and relies on the later one winning.
  options.env.insert(options.env.end(), extra.begin(), extra.end());
  options.in = process::Stdio::null;
  options.out = process::Stdio::null;
  options.err = process::Stdio::null;
  return options;
}

// Waits until the log holds `text` (or the daemon ended).
bool wait_for_line(Daemon& d, std::string_view text, std::chrono::seconds limit = 30s) {
  // A steady clock keeps the limit right even if the wall clock is set while the test waits.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_file(d.log).find(text) != std::string::npos) return true;
    auto ended = d.child.try_wait();
    // The outer test asks whether the query worked, the inner one whether there is an exit status.
    // A daemon that ended early thus fails at once instead of after 30 s, while a failed query
    // just polls on.
    if (ended && *ended) return false;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Returns once the process is spawned, not once it serves; callers must wait for the pool line
// before they look at its files.
Daemon start(const fs::path& project, const std::string& log_name) {
  fs::path log = project / log_name;
  auto child = process::spawn(daemon_options(project, log));
  EXPECT_TRUE(child.has_value());
  return Daemon{std::move(*child), log};
}

// Uses lstat, so a symbolic link is reported as itself and not as its target. The result holds the
// file type as well as the permissions, hence the 0777 masks and S_ISSOCK in the callers.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

TEST(DaemonProcess, ServesUntilATerminationSignalThenCleansUp) {
  // Both signals must lead to the same clean end; each round has its own folder, so no file of the
  // first can satisfy a check of the second.
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    const fs::path orv = dir.path() / ".orv";
    Daemon d = start(dir.path(), "daemon.log");
    ASSERT_TRUE(wait_for_line(d, kStandInPool)) << read_file(d.log);

    EXPECT_EQ(mode_of(orv) & 0777, 0700u);
    EXPECT_TRUE(S_ISSOCK(mode_of(orv / "daemon.sock")));
    EXPECT_EQ(mode_of(orv / "daemon.sock") & 0777, 0600u);
    // Compared whole: the pid file holds the decimal digits and nothing else, not even a newline.
    EXPECT_EQ(read_file(orv / "daemon.pid"), std::to_string(d.child.pid()));
    std::string log = read_file(d.log);
    EXPECT_NE(log.find("[qo daemon] running (flush every 300s, socket at " +
                       (orv / "daemon.sock").string() + ")\n"),
              std::string::npos)
        << log;
    // The start line is the project's, in its own log.
    EXPECT_NE(read_file(orv / "system.log").find("orv_daemon_child " + dir.path().string()),
              std::string::npos);

    auto reply = daemon_link::sock_client::exchange(orv / "daemon.sock", "{\"cmd\":\"status\"}\n",
                                       {.connect = 5000ms, .reply = 5000ms});
    ASSERT_TRUE(reply.has_value()) << reply.error().chain();
    EXPECT_NE(reply->find("\"ok\":true"), std::string::npos) << *reply;

    ASSERT_TRUE(d.child.kill(signal).has_value());
    auto status = d.child.wait();
    ASSERT_TRUE(status.has_value());
    // Code 0 means the daemon returned by itself after handling the signal.
    EXPECT_EQ(status->code, 0) << read_file(d.log);
    log = read_file(d.log);
    // The line says SIGTERM in the SIGINT round too, as both rounds look for the same text.
    auto sigterm = log.find("[qo daemon] SIGTERM — checkpointing WAL before clean exit\n");
    auto drops = log.find("[qo daemon] graceful shutdown — running Drops\n");
    ASSERT_NE(sigterm, std::string::npos) << log;
    ASSERT_NE(drops, std::string::npos) << log;
    EXPECT_LT(sigterm, drops);
    EXPECT_FALSE(fs::exists(orv / "daemon.pid"));
    // symlink_status doesn't follow links, so a dangling link left at this path would still count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(orv / "daemon.sock")));
    // The lock file stays behind. What refuses a second start is the lock held on it, not its
    // presence.
    EXPECT_TRUE(fs::exists(orv / "daemon.lock"));
  }
}

TEST(DaemonProcess, ASecondStartIsRefusedBeforeItOpensADatabase) {
  TempDir dir;
  Daemon first = start(dir.path(), "first.log");
  ASSERT_TRUE(wait_for_line(first, kStandInPool)) << read_file(first.log);

  const fs::path log = dir.path() / "second.log";
  // run waits for the process to end, which a refused start does by itself.
  auto second = process::run(daemon_options(dir.path(), log, {{"DEBUG", "1"}}));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->status.code, 1);
  std::string text = read_file(log);
  // The text after the colon is the system's message for EAGAIN: the lock is tried without
  // blocking, so the second start fails instead of queueing behind the first.
  EXPECT_NE(
      text.find("Error: daemon already running (lock held): Resource temporarily unavailable\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("opening memory.db"), std::string::npos) << text;
  // The running daemon keeps its pid file and goes on serving.
  EXPECT_EQ(read_file(dir.path() / ".orv" / "daemon.pid"), std::to_string(first.child.pid()));
  EXPECT_TRUE(daemon_link::sock_client::exchange(dir.path() / ".orv" / "daemon.sock",
                                                 "{\"cmd\":\"status\"}\n",
                                                 {.connect = 5000ms, .reply = 5000ms})
                  .has_value());
  // Ended and reaped here, so no daemon is still using the folder when the test leaves it.
  first.child.kill(SIGTERM);
  first.child.wait();
}

TEST(DaemonProcess, AKilledDaemonLeavesItsFilesAndANewStartSucceeds) {
  TempDir dir;
  const fs::path orv = dir.path() / ".orv";
  Daemon first = start(dir.path(), "first.log");
  ASSERT_TRUE(wait_for_line(first, kStandInPool)) << read_file(first.log);
  // SIGKILL can't be handled, so no clean-up runs. The wait that follows makes sure the process is
  // gone, and its lock with it, before the next start.
  first.child.kill(SIGKILL);
  first.child.wait();
  EXPECT_TRUE(fs::exists(orv / "daemon.pid"));
  EXPECT_TRUE(fs::exists(fs::symlink_status(orv / "daemon.sock")));

  // A log of its own: in first.log the wait would find the first daemon's line and return too
  // early. The old socket file is still there, and binding to an existing path fails, so this
  // start has to get past it.
  Daemon second = start(dir.path(), "second.log");
  ASSERT_TRUE(wait_for_line(second, kStandInPool)) << read_file(second.log);
  EXPECT_EQ(read_file(orv / "daemon.pid"), std::to_string(second.child.pid()));
  second.child.kill(SIGTERM);
  auto status = second.child.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
}

TEST(DaemonProcess, AProjectWhoseSocketPathIsTooLongStillServes) {
  TempDir dir;
  fs::path project = dir.path();
  // A Linux socket address holds 108 bytes with the final NUL, so 107 is the longest path that
  // fits. Each round adds 26 bytes: a path of 60 grows to 86, then to 112, and the loop ends.
  while ((project / ".orv" / "daemon.sock").native().size() <= 107)
    project /= "a-rather-long-folder-name";
  // The folder must exist, since a missing project root makes the daemon end at once, as the last
  // test shows.
  fs::create_directories(project);
  const fs::path socket = project / ".orv" / "daemon.sock";
  auto endpoint = channel::socket_endpoint(socket);
  ASSERT_TRUE(endpoint.has_value());
  // Without a differing endpoint the test would only repeat the ordinary case.
  ASSERT_NE(*endpoint, socket);

  Daemon d = start(project, "daemon.log");
  ASSERT_TRUE(wait_for_line(d, kStandInPool)) << read_file(d.log);
  // The client gets the long path and has to arrive at the same endpoint as the daemon.
  auto reply = daemon_link::sock_client::exchange(socket, "{\"cmd\":\"status\"}\n",
                                                  {.connect = 5000ms, .reply = 5000ms});
  ASSERT_TRUE(reply.has_value()) << reply.error().chain();
  EXPECT_NE(reply->find("\"ok\":true"), std::string::npos) << *reply;

  d.child.kill(SIGTERM);
  auto status = d.child.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0) << read_file(d.log);
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(*endpoint)));
}

TEST(DaemonProcess, TheWorkerItStartsInheritsNoDescriptorOfIt) {
  TempDir dir;
  dir.write("orv-core.db", "");  // the core file is held open as well
  Daemon d = start(dir.path(), "daemon.log");
  ASSERT_TRUE(wait_for_line(d, kStandInPool)) << read_file(d.log);
  const fs::path listing = dir.path() / ".orv" / "worker-fds.txt";
  // The pool line doesn't promise that the listing is written yet, so this polls for up to 500 ×
  // 10 ms, or 5 s.
  for (int i = 0; i < 500 && read_file(listing).empty(); ++i) std::this_thread::sleep_for(10ms);
  std::string fds = read_file(listing);
  // An empty listing would pass each of the searches below without proving anything.
  ASSERT_FALSE(fds.empty());
  // Files show up by name; sockets, pipes and event descriptors have no path and appear under the
  // kernel's labels, such as "socket:[123]".
  for (const char* held :
       {"daemon.lock", "memory.db", "orv-core.db", "socket:", "eventfd", "pipe:"})
    EXPECT_EQ(fds.find(held), std::string::npos) << held << " in\n" << fds;
  d.child.kill(SIGTERM);
  d.child.wait();
}

TEST(DaemonProcess, AnExceptionThatEscapesEveryBoundaryExitsWith99) {
  TempDir dir;
  const fs::path log = dir.path() / "panic.log";
  auto options = daemon_options(dir.path(), log);
  // Takes the place of the project folder and makes the child throw.
  options.argv[1] = "panic";
  auto run = process::run(options);
  ASSERT_TRUE(run.has_value());
  // 99 sets this ending apart from the refused start's 1 and the clean end's 0.
  EXPECT_EQ(run->status.code, 99);
  EXPECT_NE(
      read_file(log).find(
          "[qo daemon] FATAL panic — exiting 99 so supervisor respawns: index out of range\n"),
      std::string::npos)
      << read_file(log);
}

TEST(DaemonProcess, AMissingProjectRootEndsWithSuccess) {
  TempDir dir;
  const fs::path log = dir.path() / "daemon.log";
  auto options = daemon_options(dir.path(), log);
  // Only the argument names the missing folder; the working directory stays the existing one, so
  // the child can still be launched and can write its log.
  options.argv[1] = (dir.path() / "gone").string();
  auto run = process::run(options);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->status.code, 0);
  // Compared whole, so these two lines are all the daemon may log before it gives up.
  EXPECT_EQ(read_file(log),
            "Project root not found: " + (dir.path() / "gone").string() + "\nRun: qo bootstrap\n");
}

}  // namespace
}  // namespace orv::daemon
