// The built orv-core run the way a person runs it: with no ORV_PROJECT_PATH,
// from the project or a folder below it. One run has one root, found by
// walking up, and the state folder it makes keeps itself out of commits.
// Also the running-process guard against real processes of this user.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process/spawn.h"
#include "support/orv_binary.h"
#include "support/orv_spawn.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs orv-core in `cwd` with no project named; HOME is elsewhere, since the
// walk never accepts the home folder.
RunResult run_in(const fs::path& cwd, const fs::path& home, std::vector<std::string> args) {
  RunOptions options;
  options.cwd = cwd;
  options.env = {{"ORV_PROJECT_PATH", std::nullopt}, {"HOME", home.string()}, {"XDG_CONFIG_HOME", std::nullopt}};
  return testing::run_orv(args, options);
}

struct Layout {
  TempDir dir;
  fs::path proj = dir.path() / "proj", deep = proj / "src" / "deep", home = dir.path() / "home";
  Layout() {
    fs::create_directories(deep);
    fs::create_directories(home);
  }
};

TEST(ProjectRootE2e, MigrateTwoFoldersBelowOpensTheProjectDatabase) {
  Layout l;
  auto first = run_in(l.proj, l.home, {"migrate"});
  ASSERT_EQ(first.code, 0) << first.err;
  ASSERT_TRUE(fs::exists(l.proj / "orv-core.db"));
  const std::string log_before = read(l.proj / ".orv" / "system.log");

  auto below = run_in(l.deep, l.home, {"migrate"});
  ASSERT_EQ(below.code, 0) << below.err;
  EXPECT_EQ(below.err.find("falling back to the working directory"), std::string::npos) << below.err;
  EXPECT_FALSE(fs::exists(l.deep / ".orv"));
  EXPECT_FALSE(fs::exists(l.deep / "orv-core.db"));
  EXPECT_FALSE(fs::exists(l.proj / "src" / ".orv"));
  // The run logged its invocation in the project's own log.
  EXPECT_GT(read(l.proj / ".orv" / "system.log").size(), log_before.size());
}

TEST(ProjectRootE2e, AFirstRunKeepsTheNewStateFolderOutOfCommits) {
  Layout l;
  auto first = run_in(l.proj, l.home, {"migrate"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(read(l.proj / ".orv" / ".gitignore"), "*\n");

  // A state folder the person already has is left as it is.
  TempDir other;
  fs::create_directories(other.path() / ".orv");
  auto again = testing::run_orv({"migrate"}, testing::in_project(other.path()));
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(fs::exists(other.path() / ".orv" / "system.log"));
  EXPECT_FALSE(fs::exists(other.path() / ".orv" / ".gitignore"));
}

// The guard counts every ordinary orv-core command of this user, and the
// other tests of the suite run theirs side by side. Run as root, the test
// starts all of its processes as a user id of their own (through setpriv),
// so that the count it checks is its own alone.
constexpr uid_t kOwnUser = 54321;

bool own_user() { return ::geteuid() == 0 && fs::exists("/usr/bin/setpriv"); }

// `argv` to run, under the test's own user when it has one.
std::vector<std::string> as_own_user(std::vector<std::string> argv) {
  if (!own_user()) return argv;
  const std::string id = std::to_string(kOwnUser);
  std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// A folder the test's own user may write.
void hand_over(const fs::path& folder) {
  if (!own_user()) return;
  ASSERT_EQ(::chown(folder.c_str(), kOwnUser, kOwnUser), 0) << folder;
}

// Children ended and reaped on scope exit.
class Children {
 public:
  ~Children() {
    for (auto& c : children_) {
      (void)c.kill();
      (void)c.wait();
    }
  }
  void add(process::SpawnOptions o) {
    if (own_user()) {
      if (o.program) o.argv[0] = *o.program;
      o.argv = as_own_user(o.argv);
      o.program.reset();
    }
    o.in = process::Stdio::pipe;  // held open: each waits on its input
    o.out = process::Stdio::null;
    o.err = process::Stdio::null;
    auto child = process::spawn(o);
    ASSERT_TRUE(child) << child.error().chain();
    children_.push_back(std::move(*child));
  }

 private:
  std::vector<process::Child> children_;
};

// `list` with a limit of 5 in `project`, under the test's own user. Without
// one (not run as root), other tests of this user may run orv-core commands
// meanwhile, and they do count: it is asked a few times then.
RunResult list_with_limit_five(const fs::path& project, const fs::path& scratch, bool retry) {
  RunOptions options = testing::in_project(project);
  options.env.push_back({"ORV_MAX_PROCESSES", "5"});
  if (own_user()) {
    const fs::path wrapper = scratch / "as-own-user";
    if (!fs::exists(wrapper)) {
      std::ofstream(wrapper) << "#!/bin/sh\nexec /usr/bin/setpriv --reuid=" << kOwnUser << " --regid=" << kOwnUser
                             << " --clear-groups -- " << testing::orv_core_binary().string() << " \"$@\"\n";
      fs::permissions(wrapper, fs::perms::owner_all);
    }
    options.program = wrapper;
  }
  RunResult r;
  for (int attempt = 0; attempt < (retry && !own_user() ? 20 : 1); ++attempt) {
    r = testing::run_orv({"list"}, options);
    if (r.code != 75) break;
    std::this_thread::sleep_for(250ms);
  }
  return r;
}

TEST(ProjectRootE2e, LongLivedProcessesAreNoPileButOrdinaryCommandsAre) {
  TempDir project;
  TempDir scratch;
  hand_over(project.path());
  std::vector<std::unique_ptr<TempDir>> others;
  Children children;
  // Six assistants' MCP servers, each in a project of its own.
  for (int i = 0; i < 6; ++i) {
    others.push_back(std::make_unique<TempDir>());
    hand_over(others.back()->path());
    children.add(testing::orv_spawn_options({"mcp-server"}, testing::in_project(others.back()->path())));
  }
  std::this_thread::sleep_for(1s);
  auto ran = list_with_limit_five(project.path(), scratch.path(), true);
  EXPECT_EQ(ran.code, 0) << ran.err;

  // Eight ordinary commands of this user: copies of the shell under the
  // program's name, waiting on their input with the words of `mem flush`.
  TempDir bin;
  hand_over(bin.path());
  const fs::path fake = bin.path() / "orv-core";
  fs::copy_file("/bin/sh", fake);
  fs::permissions(fake, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  for (int i = 0; i < 8; ++i) {
    process::SpawnOptions o;
    o.argv = {fake.string(), "-s", "mem", "flush"};
    children.add(o);
  }
  std::this_thread::sleep_for(300ms);
  auto refused = list_with_limit_five(project.path(), scratch.path(), false);
  EXPECT_EQ(refused.code, 75) << refused.err;
  const std::string head = "[qo] refused: ";
  const std::string tail =
      " orv-core processes are already running (limit 5) — ";
  EXPECT_TRUE(refused.err.starts_with(head)) << refused.err;
  EXPECT_NE(refused.err.find(tail), std::string::npos) << refused.err;
  if (own_user()) {
    // The eight and the refused command itself; no mcp-server.
    EXPECT_TRUE(refused.err.starts_with("[qo] refused: 9 orv-core processes are already running (limit 5) — `mem "
                                        "flush` x8, `list`. THIS"))
        << refused.err;
  }
  EXPECT_NE(refused.err.find("`mem flush` x"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(". THIS command did not run and is not the cause; whichever lane dominates that "
                             "list is. Try again in a moment.\n"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out, refused.err);
  EXPECT_EQ(refused.err.find("mcp-server"), std::string::npos) << "long-lived processes are no lane";
}

}  // namespace
}  // namespace orv
