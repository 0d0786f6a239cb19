// The daemon's lifecycle commands that need no running daemon: `stop` on
// missing, damaged and stale pid files (nothing may be signalled), the
// unit files of `uninstall` and `install`, and `ensure` or `start
// --background` finding a socket that answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "process/spawn.h"
#include "support/daemon_harness.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::in_project;
using testing::read_file;
using testing::run_orv;
using testing::TempDir;

// A lock on `.orv/daemon.lock` as a running daemon would hold it.
class HeldLock {
 public:
  // Creates `.orv` first, since a fresh temporary project has no such folder and open() with
  // O_CREAT makes only the file.
  explicit HeldLock(const fs::path& root) {
    fs::create_directories(root / ".orv");
    // A flock belongs to the open file description, so a child inheriting this descriptor would
    // keep the lock held after the destructor. O_CLOEXEC stops that for the commands and sleepers
    // the tests start.
    fd_ = ::open((root / ".orv" / "daemon.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB turns a lock that is already taken into a failed expectation instead of a hang.
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  // Closing the only descriptor releases the lock; the lock file itself stays on disk.
  ~HeldLock() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// A listener standing in for a running daemon at `.orv/daemon.sock`.
class StandInListener {
 public:
  // Nothing here calls accept(). Once listen() has run, the kernel completes a client's connect()
  // from the backlog, so a connection attempt succeeds although no reply is ever sent.
  explicit StandInListener(const fs::path& socket) {
    fs::create_directories(socket.parent_path());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
  }
  ~StandInListener() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// The child outlives any quick command but ends by itself after 30 seconds if a test stops early.
// The caller has to kill it and wait for it.
process::Child spawn_sleeper(const fs::path& cwd) {
  process::SpawnOptions spawn;
  spawn.argv = {"sleep", "30"};
  spawn.cwd = cwd;
  spawn.in = process::Stdio::null;
  return std::move(*process::spawn(spawn));
}

TEST(DaemonStop, PidFileErrorsAndStalePidsSignalNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> pid_file;  // nothing: no file
    std::string error;                    // the whole stderr
  };
  // The texts pin how the pid is read. "12ab" is refused whole, not taken as 12, and " \n" counts
  // as empty, so blanks are trimmed first. 2147483648 is 2^31, one past the largest signed 32-bit
  // value. 2147483647 still fits and gets as far as the liveness check, but lies above the highest
  // pid Linux hands out, so no process can have it.
  const Case cases[] = {
      {"missing", std::nullopt,
       "Error: daemon.pid not found (daemon not running?): No such file or directory\n"},
      {"letters", "12ab", "Error: invalid pid in daemon.pid: invalid digit found in string\n"},
      {"blank", " \n",
       "Error: invalid pid in daemon.pid: cannot parse integer from empty string\n"},
      {"too large", "2147483648",
       "Error: invalid pid in daemon.pid: number too large to fit in target type\n"},
      // kill(0) and kill(-1) would reach whole groups: never sent.
      {"zero", "0",
       "Error: daemon.pid names pid 0, which is not running \u2014 stale pid file, nothing to "
       "stop\n"},
      {"minus one", "-1",
       "Error: daemon.pid names pid -1, which is not running \u2014 stale pid file, nothing to "
       "stop\n"},
      {"ended process", "2147483647",
       "Error: daemon.pid names pid 2147483647, which is not running \u2014 stale pid file, "
       "nothing to stop\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // With the lock held a daemon seems to be running, so the refusal has to come from the pid
    // file. Declared after `dir`, the lock is released before the folder object is destroyed.
    HeldLock lock(dir.path());
    if (c.pid_file) dir.write(".orv/daemon.pid", *c.pid_file);
    const auto r = run_orv({"daemon", "stop"}, in_project(dir.path()));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.error);
    // A refused stop leaves the pid file byte for byte as it was, even when its content is
    // unreadable as a pid.
    if (c.pid_file) {
      EXPECT_EQ(read_file(dir.path() / ".orv/daemon.pid"), *c.pid_file);
    }
  }
}

// A pid file naming a live process that is not this project's daemon: the
// process survives and the file stays, whether or not the lock is held.
TEST(DaemonStop, LiveUnrelatedProcessIsStale) {
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "lock held" : "lock free");
    TempDir dir;
    // The optional keeps the lock for the whole pass when `locked` is true and never creates the
    // lock file otherwise.
    std::optional<HeldLock> lock;
    if (locked) lock.emplace(dir.path());
    // The sleeper runs as the same user, so a signal from `stop` would be permitted and would end
    // it; its survival shows that none was sent.
    process::Child sleeper = spawn_sleeper(dir.path());
    const std::string pid = std::to_string(sleeper.pid());
    dir.write(".orv/daemon.pid", pid);

    const auto r = run_orv({"daemon", "stop"}, in_project(dir.path()));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: daemon.pid names pid " + pid +
                         ", which is not running \u2014 stale pid file, nothing to stop\n");
    // The outer result says whether the check worked, the inner optional holds an exit status once
    // the child has ended. Empty inside means still running.
    auto still = sleeper.try_wait();
    ASSERT_TRUE(still);
    EXPECT_FALSE(still->has_value()) << "the unrelated process was signalled";
    EXPECT_EQ(read_file(dir.path() / ".orv/daemon.pid"), pid);
    (void)sleeper.kill();
    (void)sleeper.wait();
  }
}

TEST(DaemonUninstall, RemovesCurrentAndLegacyUnits) {
  TempDir dir;
  const fs::path units = dir.path() / ".config/systemd/user";
  auto opts = in_project(dir.path());

  // Having no unit to remove counts as success: exit code 0 and a line naming the path looked at.
  auto none = run_orv({"daemon", "uninstall"}, opts);
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "No systemd unit found at " + (units / "orv-daemon.service").string() + "\n");

  dir.write(".config/systemd/user/orv-daemon.service", "[Unit]\n");
  dir.write(".config/systemd/user/qo-daemon.service", "[Unit]\n");
  auto both = run_orv({"daemon", "uninstall"}, opts);
  EXPECT_EQ(both.code, 0) << both.err;
  EXPECT_EQ(both.out, "Removed " + (units / "orv-daemon.service").string() +
                          "\nIf running: systemctl --user stop orv-daemon.service\n"
                          "Removed legacy unit " +
                          (units / "qo-daemon.service").string() +
                          "\nIf running: systemctl --user stop qo-daemon.service\n");
  EXPECT_FALSE(fs::exists(units / "orv-daemon.service"));
  EXPECT_FALSE(fs::exists(units / "qo-daemon.service"));

  // Only the legacy unit: it alone is reported after the "not found" line.
  dir.write("xdg/systemd/user/qo-daemon.service", "");
  // XDG_CONFIG_HOME takes precedence over the `.config` folder used so far, and the expected paths
  // below move with it. The legacy unit there is an empty file, so removal does not depend on its
  // content.
  opts.env.push_back({"XDG_CONFIG_HOME", (dir.path() / "xdg").string()});
  auto legacy = run_orv({"daemon", "uninstall"}, opts);
  EXPECT_EQ(legacy.code, 0) << legacy.err;
  const fs::path xdg_units = dir.path() / "xdg/systemd/user";
  EXPECT_EQ(legacy.out, "No systemd unit found at " + (xdg_units / "orv-daemon.service").string() +
                            "\nRemoved legacy unit " + (xdg_units / "qo-daemon.service").string() +
                            "\nIf running: systemctl --user stop qo-daemon.service\n");
}

TEST(DaemonUninstall, UnremovableUnitFailsWhileInstallStillSucceeds) {
  TempDir dir;
  // A non-empty folder in the unit's place cannot be removed.
  dir.write(".config/systemd/user/orv-daemon.service/keep", "");
  auto opts = in_project(dir.path());
  auto un = run_orv({"daemon", "uninstall"}, opts);
  EXPECT_EQ(un.code, 1);
  EXPECT_TRUE(un.err.starts_with("Error: ")) << un.err;

  // The same blocked unit path must not disturb `install`. Only the start of its output is
  // compared, which leaves room for further lines.
  auto in = run_orv({"daemon", "install"}, opts);
  EXPECT_EQ(in.code, 0) << in.err;
  EXPECT_TRUE(
      in.out.starts_with("The daemon is now started manually: ./orv-core daemon start\n"
                         "It runs periodic memory extraction (flush every N seconds).\n"
                         "Configure interval in .orv/workspace/memory.toml [daemon] section.\n"))
      << in.out;
}

TEST(DaemonInstall, PrintsItsLinesWithoutAnyUnitFolder) {
  TempDir dir;
  auto opts = in_project(dir.path());
  // An entry without a value takes the variable out of the child's environment.
  opts.env.push_back({"HOME", std::nullopt});
  auto r = run_orv({"daemon", "install"}, opts);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "The daemon is now started manually: ./orv-core daemon start\n"
            "It runs periodic memory extraction (flush every N seconds).\n"
            "Configure interval in .orv/workspace/memory.toml [daemon] section.\n");
  // `uninstall` must find the unit folder and fails without a home, which also shows that HOME was
  // really gone for the `install` above.
  auto un = run_orv({"daemon", "uninstall"}, opts);
  EXPECT_EQ(un.code, 1);
  EXPECT_EQ(un.err, "Error: no config/home dir\n");
}

// With a socket that answers, neither `ensure` nor `start --background`
// starts anything; DEBUG says why.
TEST(DaemonEnsure, AnsweringSocketSkipsTheStart) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"daemon", "ensure"}, {"daemon", "start", "--background"}}) {
    SCOPED_TRACE(args.back());
    TempDir dir;
    // Both sockets get a listener, so the command finds neither one unanswered.
    StandInListener daemon(dir.path() / ".orv/daemon.sock");
    StandInListener worker(dir.path() / ".orv/worker.sock");
    auto opts = in_project(dir.path());
    // An empty value is enough: DEBUG counts as on by being set.
    opts.env.push_back({"DEBUG", ""});
    const auto r = run_orv(args, opts);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("[qo daemon] already running (socket alive), skipping\n"),
              std::string::npos)
        << r.err;
    // No pid file means no daemon got as far as writing one. The listeners create only the `.orv`
    // folder, so the lock file comes from the command itself.
    EXPECT_FALSE(fs::exists(dir.path() / ".orv/daemon.pid"));
    EXPECT_TRUE(fs::exists(dir.path() / ".orv/daemon.lock"));

    // DEBUG was the last entry pushed, so this removes exactly that. The second run meets the same
    // listeners, whose backlog of 16 has room for connections left unaccepted by the first.
    opts.env.pop_back();
    const auto quiet = run_orv(args, opts);
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.err.find("[qo daemon]"), std::string::npos) << quiet.err;
  }
}

}  // namespace
}  // namespace orv
