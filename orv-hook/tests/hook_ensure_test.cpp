// `orv-hook ensure`: the daemon started from the install folder, detached
// and never waited for, and the cases where nothing is started.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "hook_install.h"
#include "support/leaky_caller.h"
#include "support/unix_listener.h"

namespace orv::hook::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Stands in for orv-core: records its arguments, working folder, whether it
// leads a session of its own and where its input and output go, and writes
// one line to its standard error.
const std::string kFakeCore =
    "#!/bin/bash\n"
    "read -r -a st < /proc/$$/stat\n"
    "echo 'fake daemon: stderr line' >&2\n"
    "printf '%s|%s|%s|%s|%s\\n' \"$*\" \"$PWD\" \"$(( ${st[5]} == $$ ))\" "
    "\"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" >> ensure-marker\n";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(HookEnsure, StartsOrvCoreFromTheInstallFolderDetached) {
  Install install;
  install.put("orv-core", kFakeCore);
  Project p;
  const fs::path marker = p.root / "ensure-marker";

  RunResult r = p.run(install.hook, {"ensure"}, {{"DEBUG", ""}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "[orv-hook ensure] daemon spawned\n");
  ASSERT_TRUE(eventually([&] { return lines(read_all(marker)).size() == 1; }));
  EXPECT_EQ(lines(read_all(marker))[0],
            "daemon start|" + p.root.string() + "|1|/dev/null|/dev/null");
  EXPECT_EQ(mode_of(p.state), 0700u);
  ASSERT_TRUE(eventually([&] { return !read_all(p.state / "daemon.log").empty(); }));
  EXPECT_EQ(read_all(p.state / "daemon.log"), "fake daemon: stderr line\n");
  EXPECT_EQ(mode_of(p.state / "daemon.log"), 0600u);

  // Silent without DEBUG, and the log grows rather than starting over.
  r = p.run(install.hook, {"ensure"});
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(eventually([&] { return lines(read_all(marker)).size() == 2; }));
  ASSERT_TRUE(eventually([&] { return lines(read_all(p.state / "daemon.log")).size() == 2; }));
  EXPECT_EQ(read_all(p.state / "daemon.log"),
            "fake daemon: stderr line\nfake daemon: stderr line\n");
}

TEST(HookEnsure, SkipSwitchWords) {
  struct Case {
    std::optional<std::string> value;
    bool skipped;
  };
  const Case cases[] = {{" Yes ", true}, {"1", true},          {"TRUE", true}, {"on", true},
                        {"y", false},    {"enabled", false},   {"0", false},   {"", false},
                        {"\xff", false}, {std::nullopt, false}};
  Install install;
  install.put("orv-core", kFakeCore);
  for (const Case& c : cases) {
    Project p;
    const RunResult r =
        p.run(install.hook, {"ensure"}, {{"ORV_HOOK_SKIP_ENSURE", c.value}, {"DEBUG", "1"}});
    const std::string label = c.value.value_or("(unset)");
    if (c.skipped) {
      EXPECT_EQ(r.err, "[orv-hook ensure] skipped (ORV_HOOK_SKIP_ENSURE=1)\n") << label;
      EXPECT_FALSE(fs::exists(p.state)) << label;
    } else {
      EXPECT_EQ(r.err, "[orv-hook ensure] daemon spawned\n") << label;
      EXPECT_TRUE(eventually([&] { return fs::exists(p.root / "ensure-marker"); })) << label;
    }
  }
}

TEST(HookEnsure, StartsNothingWhenAliveMissingOrUntrusted) {
  struct Case {
    std::string name;
    std::string program;  // the entry name of the fake in the install folder
    fs::perms mode;
    bool listening;
    bool foreign_owner;
    std::string err;  // "{}" stands for the program's path
  };
  const Case cases[] = {
      {"alive", "orv-core", fs::perms(0755), true, false,
       "[orv-hook ensure] daemon already running (pipe alive)\n"},
      {"exe only", "orv-core.exe", fs::perms(0755), false, false,
       "[orv-hook ensure] orv-core not found at {}\n"},
      {"group-writable", "orv-core", fs::perms(0775), false, false,
       "[orv-hook ensure] not starting {}: it is writable by group or others\n"},
      {"world-writable", "orv-core", fs::perms(0757), false, false,
       "[orv-hook ensure] not starting {}: it is writable by group or others\n"},
      {"another owner", "orv-core", fs::perms(0755), false, true,
       "[orv-hook ensure] not starting {}: it is owned by another user (uid 4242)\n"},
  };
  std::vector<std::unique_ptr<Project>> projects;
  for (const Case& c : cases) {
    Install install;
    const fs::path program = install.put(c.program, kFakeCore, c.mode);
    // Only root can hand a file to another user; elsewhere that row is not run.
    if (c.foreign_owner && ::chown(program.c_str(), 4242, 4242) != 0) continue;
    auto& p = *projects.emplace_back(std::make_unique<Project>());
    std::optional<orv::testing::UnixListener> listener;
    if (c.listening) {
      fs::create_directories(p.state);
      listener.emplace(p.state / "daemon.sock", 8, [](int fd) { ::close(fd); });
    }
    const RunResult r = p.run(install.hook, {"ensure"}, {{"DEBUG", "1"}});
    std::string err = c.err;
    if (auto at = err.find("{}"); at != std::string::npos)
      err.replace(at, 2, (install.dir.path() / "orv-core").string());
    EXPECT_EQ(r.code, 0) << c.name;
    EXPECT_EQ(r.err, err) << c.name;
    if (!c.listening) {
      EXPECT_EQ(mode_of(p.state), 0700u) << c.name;  // made before the socket is tried
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto& p : projects) EXPECT_FALSE(fs::exists(p->root / "ensure-marker")) << p->root;
}

// Stops the project's daemon when the test ends, however it ends.
struct StopsTheDaemon {
  const Project& p;
  ~StopsTheDaemon() {
    orv::testing::run_orv({"daemon", "stop"}, orv::testing::in_project(p.root));
    std::istringstream pid(read_all(p.state / "daemon.pid"));
    if (pid_t n = 0; pid >> n && n > 0) ::kill(n, SIGKILL);
  }
};

// The real orv-core, linked into an install folder: the daemon ensure
// starts comes up on the project's socket, and the session-start context
// leaves out the live sections this daemon does not serve.
TEST(HookEnsure, StartsTheRealDaemonAndReturnsAtOnce) {
  Install install;
  fs::create_symlink(orv::testing::orv_core_binary(), install.dir.path() / "orv-core");
  Project p;
  const StopsTheDaemon stop{p};

  const auto t0 = Clock::now();
  const RunResult r = p.run(install.hook, {"ensure"}, {{"DEBUG", "1"}});
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "[orv-hook ensure] daemon spawned\n");
  ASSERT_TRUE(
      eventually([&] { return fs::exists(p.state / "daemon.sock"); }, std::chrono::seconds(60)))
      << read_all(p.state / "daemon.log");
  EXPECT_NE(read_all(p.state / "daemon.log").find("[qo daemon] starting..."), std::string::npos);
  EXPECT_EQ(mode_of(p.state / "daemon.log"), 0600u);

  const RunResult again = p.run(install.hook, {"ensure"}, {{"DEBUG", "1"}});
  EXPECT_EQ(again.err, "[orv-hook ensure] daemon already running (pipe alive)\n");

  const RunResult context = p.run(install.hook, {"context"});
  EXPECT_EQ(context.out, block(kNothingThere, "[0 of 24000 chars used; nothing evicted]", p.root));
}

// The build lays the programs out as an install does: the hook where it
// was built starts the orv-core built beside it.
TEST(HookEnsure, TheBuiltHookStartsTheOrvCoreBuiltBesideIt) {
  EXPECT_EQ(fs::path(ORV_HOOK_BIN).parent_path(), orv::testing::orv_core_binary().parent_path());
  Project p;
  const StopsTheDaemon stop{p};

  const RunResult r = p.run(ORV_HOOK_BIN, {"ensure"}, {{"DEBUG", "1"}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "[orv-hook ensure] daemon spawned\n");
  EXPECT_TRUE(
      eventually([&] { return fs::exists(p.state / "daemon.sock"); }, std::chrono::seconds(60)))
      << read_all(p.state / "daemon.log");
}

// A daemon started from a caller that holds descriptor 9, a pipe, an
// ignored SIGUSR1 and a blocked SIGUSR2 has none of them.
TEST(HookEnsure, TheDaemonHoldsNothingOfItsCaller) {
  Install install;
  install.put("orv-core", "#!/bin/bash\necho $$ > daemon-pid\nexec sleep 30\n");
  Project p;
  orv::testing::LeakyCaller caller(p.tmp.path() / "held");
  const int status = caller.run({install.hook.string(), "ensure"}, p.env, p.root,
                                p.tmp.path() / "hook.err");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  pid_t pid = 0;
  ASSERT_TRUE(eventually([&] {
    const std::string text = read_all(p.root / "daemon-pid");
    if (text.empty() || text.back() != '\n') return false;
    pid = std::stoi(text);
    return read_all("/proc/" + std::to_string(pid) + "/cmdline").starts_with("sleep");
  }));
  auto held = orv::testing::held_state(pid);
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->numbers(), (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(held->holds(caller.held_target));
  EXPECT_FALSE(held->holds(caller.pipe_target));
  EXPECT_EQ(held->ignored & orv::testing::signal_bit(SIGUSR1), 0u);
  EXPECT_EQ(held->blocked, 0u);
}

}  // namespace
}  // namespace orv::hook::testing
