// The reaper against real stand-in processes: `orv-core brain` processes of
// this user and project, of another project and of another user, wrapper
// shells in and out of the project, with the clock moved forward. Also the
// two text forms of the process tools.
#include "daemon/reaper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "process/spawn.h"
#include "support/temp_dir.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::testing::TempDir;

TEST(ReaperTexts, PidLines) {
  // The "\r" after 34 is removed by the trim. 4294967295 is the largest 32-bit value and is kept,
  // while 4294967296 overflows and is skipped like "abc" and "-5".
  EXPECT_EQ(parse_pid_lines(" 12\n+34\r\nabc\n\n-5\n4294967296\n4294967295"),
            (std::vector<std::uint32_t>{12, 34, 4294967295u}));
  EXPECT_TRUE(parse_pid_lines("").empty());
}

TEST(ReaperTexts, ElapsedTimes) {
  // With two clock pieces the first is minutes even after a day part: "2-03:04" is 172800 + 180 +
  // 4 = 172984. "1-12" has one piece and "1:2:3:4" has four, so both are 0.
  const std::pair<std::string_view, std::uint64_t> cases[] = {
      {"01:59", 119},  {"02:00", 120},      {"1-00:00:01", 86401},
      {"12", 0},       {"10:00:00", 36000}, {"2-03:04", 172984},
      {"x-00:10", 10}, {"1-12", 0},         {"1:2:3:4", 0},
      {"", 0},         {"01:xx:05", 65},
  };
  for (const auto& [etime, secs] : cases) EXPECT_EQ(parse_etime(etime), secs) << etime;
}

std::string comm_of(pid_t pid) {
  auto text = util::read_file("/proc/" + std::to_string(pid) + "/comm");
  return text ? std::string(util::trim(*text)) : std::string();
}

// A zombie counts as gone, because a killed process whose parent has not waited for it still has a
// stat file. The state letter stands two characters after the last ")".
bool gone(pid_t pid) {
  auto stat = util::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const auto close = stat->rfind(')');
  return close != std::string::npos && stat->size() > close + 2 && (*stat)[close + 2] == 'Z';
}

void wait_for_comm(pid_t pid, std::string_view comm) {
  for (int i = 0; i < 300 && comm_of(pid) != comm; ++i) std::this_thread::sleep_for(10ms);
  // An ASSERT leaves only the function it stands in, so the calling test goes on after this
  // failure.
  ASSERT_EQ(comm_of(pid), comm) << pid;
}

class Reaper : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tools_.path() / "bin");
    // Named orv-core, so the kernel's process name is that of the program.
    fs::create_symlink("/usr/bin/sleep", tools_.path() / "bin" / "orv-core");
    // The wrapper starts a stand-in, tells its pid and keeps running.
    constexpr std::string_view kQo =
        "exec -a \"orv-core brain\" \"$ORV_STANDIN\" 1000 &\n"
        "echo $! > \"$ORV_CHILD_FILE\"\n"
        "while :; do sleep 0.1; done\n";
    // Both projects get the same script, so a wrapper's fate depends on its folder and environment
    // and not on what it runs.
    project_.write("qo", kQo);
    other_.write("qo", kQo);
    fs::create_directories(project_.path() / "sub");
  }
  void TearDown() override {
    // Killing and then waiting leaves no zombies behind. Children that the reaper already ended go
    // through the same calls, so the results are ignored.
    for (auto& c : children_) {
      (void)c.kill(SIGKILL);
      (void)c.wait();
    }
    for (pid_t pid : loose_)
      if (comm_of(pid) == "orv-core") ::kill(pid, SIGKILL);
  }

  fs::path standin() const { return tools_.path() / "bin" / "orv-core"; }

  // A stand-in run straight, as `argv0 1000`, in `cwd`.
  pid_t brain(std::string argv0, const fs::path& cwd, std::vector<process::EnvChange> env = {}) {
    // The program is the symlink while argv[0] is free text, so the command line can read
    // "orv-core brain 1000" although sleep is what runs.
    process::SpawnOptions o;
    o.argv = {std::move(argv0), "1000"};
    o.program = standin().string();
    o.cwd = cwd;
    o.env = std::move(env);
    return start(std::move(o), "orv-core");
  }
  // A stand-in started through a shell first: `prefix` runs before it.
  pid_t shelled(const std::vector<std::string>& prefix, std::string_view setup,
                const fs::path& cwd) {
    process::SpawnOptions o;
    o.argv = prefix;
    for (auto a : {std::string("bash"), std::string("-c"),
                   std::string(setup) + "exec -a 'orv-core brain' \"$0\" 1000", standin().string()})
      o.argv.push_back(a);
    o.program = o.argv[0];
    o.cwd = cwd;
    return start(std::move(o), "orv-core");
  }
  // `bash ./qo ask now` in `cwd`: the shell's pid, and its stand-in child's.
  std::pair<pid_t, pid_t> wrapper(const fs::path& cwd, const fs::path& child_file,
                                  std::vector<process::EnvChange> env = {}) {
    process::SpawnOptions o;
    o.argv = {"bash", "./qo", "ask", "now"};
    o.program = "/usr/bin/bash";
    o.cwd = cwd;
    o.env = std::move(env);
    o.env.push_back({"ORV_STANDIN", standin().string()});
    o.env.push_back({"ORV_CHILD_FILE", child_file.string()});
    const pid_t shell = start(std::move(o), "bash");
    pid_t child = 0;
    for (int i = 0; i < 300 && child == 0; ++i) {
      std::this_thread::sleep_for(10ms);
      auto text = util::read_file(child_file);
      // The newline is the last thing echo writes, so waiting for it avoids reading half a pid.
      if (text && text->ends_with('\n')) child = std::stoi(*text);
    }
    EXPECT_NE(child, 0);
    loose_.push_back(child);
    wait_for_comm(child, "orv-core");
    return {shell, child};
  }

  pid_t start(process::SpawnOptions o, std::string_view comm) {
    o.in = process::Stdio::null;
    auto child = process::spawn(o);
    EXPECT_TRUE(child) << child.error().chain();
    // The pid is taken before the child object is moved into the list.
    const pid_t pid = child->pid();
    children_.push_back(*std::move(child));
    wait_for_comm(pid, comm);
    return pid;
  }
  // How a child this test started ended; nothing while it runs.
  std::optional<int> end_signal(pid_t pid) {
    for (auto& c : children_)
      if (c.pid() == pid) {
        auto st = c.try_wait();
        // Also nothing when the wait itself fails, so a test that expects a signal fails in that
        // case.
        if (!st || !*st) return std::nullopt;
        return (*st)->signal;
      }
    return std::nullopt;
  }

  ReaperOptions options(double ahead_secs) const {
    auto o = reaper_options(project_.path());
    // The real clock is copied out before the member is replaced, since the new function calls it.
    // Adding seconds makes processes look old without waiting: a two-second-old one appears as 202
    // s with 200 added.
    auto real = o.uptime_secs;
    o.uptime_secs = [real, ahead_secs] { return real() + ahead_secs; };
    // Long enough for a process that obeys SIGTERM, and short enough that the one ignoring it does
    // not hold up the test.
    o.grace = 400ms;
    return o;
  }

  TempDir tools_;
  TempDir project_;
  TempDir other_;
  std::vector<process::Child> children_;
  std::vector<pid_t> loose_;
};

TEST_F(Reaper, EndsOnlyThisUsersStuckBrainsOfThisProject) {
  const auto root = project_.path();
  const pid_t mine = brain("orv-core brain", root);
  const pid_t stubborn = shelled({}, "trap '' TERM; ", root);
  const pid_t by_env =
      brain("orv-core brain", other_.path(), {{"ORV_PROJECT_PATH", root.string()}});
  const pid_t below = brain("orv-core brain", root / "sub");
  const pid_t elsewhere = brain("orv-core brain", other_.path());
  // Runs under user 65534 in the right folder with a matching command line, so the user check is
  // the one thing that spares it. Changing the user this way needs privileges.
  const pid_t other_user =
      shelled({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, "", root);
  const pid_t worker = brain("orv-core brain worker", root);
  const pid_t check = brain("orv-core brain --daemon-check", root);
  const auto [shell, shell_child] = wrapper(root, tools_.path() / "child1");
  // The variable puts the child in the project, so it is reaped. The shell stands in another
  // folder and therefore stays, which separates in_project from is_qo_shell.
  const auto [far_shell, far_child] =
      wrapper(other_.path(), tools_.path() / "child2", {{"ORV_PROJECT_PATH", root.string()}});

  // Young processes are spared: 119 seconds is not yet stuck.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(reap_stuck_brains(options(0)), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStderr();
  // The six are mine, stubborn, by_env, below and the two wrapper children; the ended shell is not
  // counted.
  EXPECT_EQ(reap_stuck_brains(options(200)), 6u);
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(end_signal(mine), SIGTERM);
  EXPECT_EQ(end_signal(stubborn), SIGKILL);
  EXPECT_EQ(end_signal(by_env), SIGTERM);
  EXPECT_EQ(end_signal(below), SIGTERM);
  // These two are children of the shells, so their ending signal cannot be read here and only
  // their absence is checked.
  EXPECT_TRUE(gone(shell_child));
  EXPECT_TRUE(gone(far_child));
  EXPECT_EQ(end_signal(shell), SIGTERM);
  for (pid_t alive : {elsewhere, other_user, worker, check, far_shell})
    EXPECT_EQ(end_signal(alive), std::nullopt) << alive;

  const std::string me = std::to_string(::getpid());
  for (pid_t pid : {mine, stubborn, by_env, below}) {
    // The text stops after the first digit because the true age adds a little to the 200 seconds,
    // giving 200-odd.
    const std::string head =
        "[qo reaper] killing stuck brain process pid=" + std::to_string(pid) + " (running 2";
    const auto at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    const auto line = log.substr(at, log.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with("s, ppid=" + me + "): orv-core brain 1000")) << line;
  }
  EXPECT_NE(log.find("(running 2"), std::string::npos);
  EXPECT_NE(log.find("[qo reaper] killing parent shell pid=" + std::to_string(shell) + "\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("killing parent shell pid=" + std::to_string(far_shell)), std::string::npos);
  EXPECT_TRUE(log.ends_with("[qo reaper] reaped 6 stuck brain process(es)\n")) << log;
  // The parent shell's line follows its child's.
  EXPECT_LT(log.find("pid=" + std::to_string(shell_child) + " "),
            log.find("killing parent shell pid=" + std::to_string(shell)));
}

TEST_F(Reaper, LongCommandLinesAreCutTo80Characters) {
  const std::string long_name = "orv-core brain " + std::string(100, 'x');
  const pid_t pid = brain(long_name, project_.path());
  ::testing::internal::CaptureStderr();
  // 120 added seconds already put the process past the limit of 119, whatever its real age.
  EXPECT_EQ(reap_stuck_brains(options(120)), 1u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The prefix is 15 characters long, so 65 of the 100 x's remain in the log. The newline in the
  // search text proves that nothing follows the cut.
  EXPECT_NE(log.find("): " + long_name.substr(0, 80) + "\n"), std::string::npos) << log;
  EXPECT_EQ(end_signal(pid), SIGTERM);
}

}  // namespace
}  // namespace orv::daemon
