// The daemon's life on the real binary in temporary projects: what a start
// leaves on disk and in the log, the second start refused at the lock, the
// clean exits on SIGTERM and SIGINT, a new start after SIGKILL, `daemon
// stop`, `ensure` twice, other users refused, no descriptor open across
// exec, and a project whose socket path is too long for a socket address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "channel/socket_endpoint.h"
#include "process/proc_stat.h"
#include "support/daemon_harness.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::exchange_raw;
using testing::in_project;
using testing::read_file;
using testing::run_orv;
using testing::TempDir;
using testing::wait_until;

constexpr auto kUp = 60s;  // a sanitised build takes its time to start

std::string status_line() { return "{\"cmd\":\"status\"}\n"; }

bool answers_status(const fs::path& socket) {
  auto reply = exchange_raw(socket, status_line(), 10s);
  return reply && reply->find("\"ok\":true") != std::string::npos;
}

// Until the socket answers; false at once when `d` has ended meanwhile.
bool wait_serving(const fs::path& socket, DaemonProcess* d = nullptr) {
  bool ended = false;
  wait_until(
      [&] {
        ended = d && d->wait_exit(0ms).has_value();
        return ended || answers_status(socket);
      },
      kUp);
  return !ended && answers_status(socket);
}

// The daemon's own lines: its standard error and the project's log.
std::string daemon_lines(const DaemonProcess& d, const fs::path& root) {
  return d.stderr_text() + read_file(root / ".orv/system.log");
}

// Every `daemon start` of this test's binary working in `root`.
std::vector<pid_t> daemons_of(const fs::path& root) {
  std::vector<pid_t> out;
  for (const auto& p : process::list_processes()) {
    if (p.state == 'Z') continue;
    const auto args = process::read_cmdline(p.pid);
    if (args.size() < 3 || args[1] != "daemon" || args[2] != "start") continue;
    std::error_code ec;
    const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(p.pid) + "/cwd", ec);
    if (!ec && fs::equivalent(cwd, root, ec)) out.push_back(static_cast<pid_t>(p.pid));
  }
  return out;
}

// Whether any thread of `pid` still runs: a zombie leader whose other
// threads are still winding down has not finished its exit.
bool any_thread_left(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  auto stat = process::read_proc_stat(static_cast<std::uint32_t>(pid));
  if (!stat) return false;
  std::error_code ec;
  std::size_t threads = 0;
  for (fs::directory_iterator it(proc / "task", ec), end; !ec && it != end; it.increment(ec))
    ++threads;
  return stat->state != 'Z' || threads > 1;
}

// Ends the daemons a test started in the background, should it stop early.
struct BackgroundDaemons {
  fs::path root;
  ~BackgroundDaemons() {
    for (pid_t pid : daemons_of(root)) ::kill(pid, SIGKILL);
  }
};

TEST(DaemonLife, StartLeavesItsFilesAndLinesAndASecondStartIsRefused) {
  TempDir dir;
  const fs::path orv = dir.path() / ".orv";
  DaemonProcess d(dir.path());
  ASSERT_TRUE(wait_serving(orv / "daemon.sock", &d)) << d.stderr_text();

  struct stat st {};
  ASSERT_EQ(::stat(orv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat((orv / "daemon.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fs::exists(orv / "daemon.lock"));
  EXPECT_EQ(read_file(orv / "daemon.pid"), std::to_string(d.pid()));

  ASSERT_TRUE(wait_until(
      [&] {
        return daemon_lines(d, dir.path())
                   .find("[qo daemon] memory search: read-only WAL pool active") !=
               std::string::npos;
      },
      kUp));
  const std::string lines = daemon_lines(d, dir.path());
  EXPECT_NE(lines.find("[qo daemon] running (flush every 300s, socket at "), std::string::npos)
      << lines;
  EXPECT_NE(lines.find(
                "[qo daemon] memory search: read-only WAL pool active (3 handle(s) \u2014 searches "
                "never block on writes or each other)"),
            std::string::npos)
      << lines;

  // The refused start touches neither database.
  auto stamp = [&](const char* name) {
    std::error_code ec;
    auto t = fs::last_write_time(dir.path() / name, ec);
    return std::pair{ec ? -1 : static_cast<long long>(fs::file_size(dir.path() / name, ec)),
                     t.time_since_epoch().count()};
  };
  // The daemon's own first writes (its first checkpoint) settle first.
  auto stamps = [&] { return std::pair{stamp("orv-core.db"), stamp("memory.db")}; };
  auto settled = stamps();
  ASSERT_TRUE(wait_until(
      [&] {
        std::this_thread::sleep_for(500ms);
        const auto now = stamps();
        return std::exchange(settled, now) == now;
      },
      20s));
  const auto [core_before, memory_before] = settled;
  const auto second = run_orv({"daemon", "start"}, in_project(dir.path()));
  EXPECT_EQ(second.code, 1);
  EXPECT_TRUE(second.err.starts_with("Error: daemon already running (lock held): ")) << second.err;
  EXPECT_EQ(stamp("orv-core.db"), core_before);
  EXPECT_EQ(stamp("memory.db"), memory_before);
  EXPECT_EQ(read_file(orv / "daemon.pid"), std::to_string(d.pid()));
  EXPECT_TRUE(answers_status(orv / "daemon.sock"));
}

TEST(DaemonLife, TermAndIntShutDownCleanly) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    TempDir dir;
    const fs::path orv = dir.path() / ".orv";
    DaemonProcess d(dir.path());
    ASSERT_TRUE(wait_serving(orv / "daemon.sock", &d)) << d.stderr_text();
    d.signal(sig);
    ASSERT_EQ(d.wait_exit(), 0) << d.stderr_text();
    const std::string lines = daemon_lines(d, dir.path());
    const auto checkpoint =
        lines.find("[qo daemon] SIGTERM \u2014 checkpointing WAL before clean exit");
    const auto drops = lines.find("[qo daemon] graceful shutdown \u2014 running Drops");
    ASSERT_NE(checkpoint, std::string::npos) << lines;
    ASSERT_NE(drops, std::string::npos) << lines;
    EXPECT_LT(checkpoint, drops);
    EXPECT_FALSE(fs::exists(orv / "daemon.pid"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(orv / "daemon.sock")));
    EXPECT_TRUE(fs::exists(orv / "daemon.lock"));
  }
}

TEST(DaemonLife, StartsAgainAfterSigkill) {
  TempDir dir;
  const fs::path sock = dir.path() / ".orv/daemon.sock";
  {
    DaemonProcess first(dir.path());
    ASSERT_TRUE(wait_serving(sock, &first)) << first.stderr_text();
    first.signal(SIGKILL);
    ASSERT_TRUE(first.wait_exit().has_value());
  }
  // The stale pid file and socket of the killed daemon are in the way.
  EXPECT_TRUE(fs::exists(dir.path() / ".orv/daemon.pid"));
  DaemonProcess second(dir.path());
  ASSERT_TRUE(wait_serving(sock, &second)) << second.stderr_text();
  EXPECT_EQ(read_file(dir.path() / ".orv/daemon.pid"), std::to_string(second.pid()));
}

TEST(DaemonLife, StopEndsTheDaemonGracefully) {
  TempDir dir;
  const fs::path orv = dir.path() / ".orv";
  DaemonProcess d(dir.path());
  ASSERT_TRUE(wait_serving(orv / "daemon.sock", &d)) << d.stderr_text();
  const auto r = run_orv({"daemon", "stop"}, in_project(dir.path()));
  // Its exit is over when the stop returns; only this test, its parent,
  // has still to collect it.
  EXPECT_FALSE(any_thread_left(d.pid()));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "[daemon] stopped pid " + std::to_string(d.pid()) + " (and its children)\n");
  EXPECT_EQ(d.wait_exit(), 0) << d.stderr_text();
  EXPECT_NE(daemon_lines(d, dir.path()).find("graceful shutdown"), std::string::npos);
  EXPECT_FALSE(fs::exists(orv / "daemon.pid"));
}

// The pid file names a live daemon, but of another project: stale, and
// that daemon goes on serving.
TEST(DaemonLife, StopLeavesAnotherProjectsDaemonAlone) {
  TempDir mine;
  TempDir theirs;
  DaemonProcess mine_d(mine.path());
  DaemonProcess other(theirs.path());
  ASSERT_TRUE(wait_serving(mine.path() / ".orv/daemon.sock", &mine_d)) << mine_d.stderr_text();
  ASSERT_TRUE(wait_serving(theirs.path() / ".orv/daemon.sock", &other)) << other.stderr_text();
  mine.write(".orv/daemon.pid", std::to_string(other.pid()));
  const auto r = run_orv({"daemon", "stop"}, in_project(mine.path()));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: daemon.pid names pid " + std::to_string(other.pid()) +
                       ", which is not running \u2014 stale pid file, nothing to stop\n");
  EXPECT_FALSE(other.wait_exit(500ms).has_value());
  EXPECT_TRUE(answers_status(theirs.path() / ".orv/daemon.sock"));
}

// `start --background` and `ensure` each return at once with the daemon
// running in a process of its own, whichever comes first; the other one
// after it starts nothing.
TEST(DaemonLife, BackgroundStartOnceThenNothingMore) {
  const std::vector<std::string> background = {"daemon", "start", "--background"};
  const std::vector<std::string> ensure = {"daemon", "ensure"};
  for (const auto& [first_args, second_args] :
       {std::pair{background, ensure}, {ensure, background}}) {
    SCOPED_TRACE(first_args.back());
    TempDir dir;
    BackgroundDaemons cleanup{dir.path()};
    const fs::path sock = dir.path() / ".orv/daemon.sock";
    const auto first = run_orv(first_args, in_project(dir.path()));
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.err, "");
    ASSERT_TRUE(wait_serving(sock));
    const std::string pid = read_file(dir.path() / ".orv/daemon.pid");
    ASSERT_EQ(daemons_of(dir.path()).size(), 1u);
    EXPECT_EQ(std::to_string(daemons_of(dir.path()).front()), pid);

    auto opts = in_project(dir.path());
    opts.env.push_back({"DEBUG", "1"});
    const auto again = run_orv(second_args, opts);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.err.find("[qo daemon] already running (socket alive), skipping"),
              std::string::npos)
        << again.err;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(daemons_of(dir.path()).size(), 1u);
    EXPECT_EQ(read_file(dir.path() / ".orv/daemon.pid"), pid);

    const auto stop = run_orv({"daemon", "stop"}, in_project(dir.path()));
    EXPECT_EQ(stop.code, 0) << stop.err;
    // An orphan: init collects it, and the stop waits for that too.
    EXPECT_FALSE(fs::exists("/proc/" + pid)) << "pid " << pid << " still listed";
    EXPECT_TRUE(wait_until([&] { return daemons_of(dir.path()).empty(); }, 10s));
  }
}

// `ensure` switches off the servers that only run on macOS before it starts
// the daemon, with one line naming both; a second `ensure` finds nothing to
// switch off.
TEST(DaemonLife, EnsureSwitchesOffMacOnlyServers) {
  TempDir dir;
  BackgroundDaemons cleanup{dir.path()};
  const auto migrated = run_orv({"migrate"}, in_project(dir.path()));
  ASSERT_EQ(migrated.code, 0) << migrated.err;
  {
    auto db = testing::open_core(dir.path() / "orv-core.db");
    testing::exec(*db,
                  "INSERT INTO mcp_servers (name, command, args, active) VALUES "
                  "('orv-mac-control', 'x', '[]', 1), ('imessage', 'x', '[]', 1), ('weather', 'x', '[]', 1)");
  }
  const std::string line =
      "[platform] switched off 2 Mac-only server(s) (this isn't a Mac): orv-mac-control, imessage\n";
  const auto first = run_orv({"daemon", "ensure"}, in_project(dir.path()));
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_TRUE(first.err.starts_with(line)) << first.err;
  EXPECT_EQ(first.err.find(line, 1), std::string::npos) << first.err;
  {
    auto db = testing::open_core(dir.path() / "orv-core.db");
    EXPECT_EQ(testing::texts(*db, "SELECT name || '=' || active FROM mcp_servers WHERE name IN "
                                  "('imessage', 'orv-mac-control', 'weather') ORDER BY name"),
              (std::vector<std::string>{"imessage=0", "orv-mac-control=0", "weather=1"}));
  }
  ASSERT_TRUE(wait_serving(dir.path() / ".orv/daemon.sock"));
  const auto again = run_orv({"daemon", "ensure"}, in_project(dir.path()));
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.err.find("[platform]"), std::string::npos) << again.err;

  const auto stop = run_orv({"daemon", "stop"}, in_project(dir.path()));
  EXPECT_EQ(stop.code, 0) << stop.err;
  EXPECT_TRUE(wait_until([&] { return daemons_of(dir.path()).empty(); }, 10s));
}

// A child forked here that changes its uid before connecting; its exit
// code says what it got: 0 refused (no connection, or closed without a
// byte), 1 a reply, 2 nothing within 10 s. With `keep_file_access` it keeps
// root's file-system uid, so it reaches the 0600 socket and only the
// daemon's peer check stands in its way.
int connect_as_other_user(const fs::path& socket, bool keep_file_access) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket.c_str());
  const char line[] = "{\"cmd\":\"status\"}\n";
  const pid_t child = ::fork();
  if (child == 0) {
    if (keep_file_access) {
      if (::seteuid(65534) != 0) ::_exit(3);
      ::setfsuid(0);
    } else if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(3);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(0);
    (void)::send(fd, line, sizeof(line) - 1, MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) ::_exit(2);
    char c;
    ::_exit(::recv(fd, &c, 1, 0) > 0 ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DaemonLife, OtherUsersAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);  // let the other user reach .orv
  const fs::path sock = dir.path() / ".orv/daemon.sock";
  DaemonProcess d(dir.path());
  ASSERT_TRUE(wait_serving(sock, &d)) << d.stderr_text();
  EXPECT_EQ(connect_as_other_user(sock, true), 0);
  EXPECT_EQ(connect_as_other_user(sock, false), 0);
  EXPECT_TRUE(answers_status(sock));
}

// Every descriptor of the daemon past the standard three, a connection
// being served among them, is closed on exec, so no child inherits one.
TEST(DaemonLife, NoDescriptorSurvivesExec) {
  TempDir dir;
  const fs::path sock = dir.path() / ".orv/daemon.sock";
  DaemonProcess d(dir.path());
  ASSERT_TRUE(wait_serving(sock, &d)) << d.stderr_text();
  // A connection whose request line is still unfinished.
  const int held = testing::connect_unix(sock);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(testing::send_all(held, "{\"cmd\":"));
  std::this_thread::sleep_for(200ms);

  const fs::path fdinfo = "/proc/" + std::to_string(d.pid()) + "/fdinfo";
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(fdinfo)) {
    const int fd = std::stoi(entry.path().filename().string());
    if (fd <= 2) continue;
    const std::string info = read_file(entry.path());
    const auto at = info.find("flags:");
    if (at == std::string::npos) continue;  // closed meanwhile
    const unsigned long flags = std::stoul(info.substr(at + 6), nullptr, 8);
    std::error_code ec;
    EXPECT_TRUE(flags & O_CLOEXEC)
        << "descriptor " << fd << " -> "
        << fs::read_symlink("/proc/" + std::to_string(d.pid()) + "/fd/" + std::to_string(fd), ec);
    ++checked;
  }
  EXPECT_GT(checked, 3);  // at least the lock, the listener, a database and the connection
  ::close(held);
}

// A project nested so deep that `.orv/daemon.sock` does not fit a socket
// address is served at the derived short path, which other processes find.
TEST(DaemonLife, LongSocketPathStillServes) {
  TempDir base;
  fs::path root = base.path();
  while (root.native().size() < 140) root /= "a-rather-long-folder-name";
  fs::create_directories(root);
  const fs::path named = root / ".orv/daemon.sock";
  ASSERT_GT(named.native().size(), 107u);
  DaemonProcess d(root);
  auto endpoint = channel::socket_endpoint(named);
  ASSERT_TRUE(endpoint);
  ASSERT_TRUE(wait_serving(*endpoint, &d)) << d.stderr_text();

  auto opts = in_project(root);
  opts.env.push_back({"DEBUG", "1"});
  const auto ensure = run_orv({"daemon", "ensure"}, opts);
  EXPECT_EQ(ensure.code, 0) << ensure.err;
  EXPECT_NE(ensure.err.find("already running (socket alive)"), std::string::npos) << ensure.err;

  const auto stop = run_orv({"daemon", "stop"}, in_project(root));
  EXPECT_EQ(stop.code, 0) << stop.err;
  EXPECT_EQ(d.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(*endpoint)));
}

}  // namespace
}  // namespace orv
