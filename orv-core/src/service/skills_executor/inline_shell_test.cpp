// Inline commands of a skill body: which forms may run, the texts that stand
// in for a refused, failed, slow or long command, the walk over the body, and
// a real repository whose own configuration tries to run programs.
#include "skills_executor/inline_shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/bounded_run.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::skills_executor {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// Covers inline commands at three levels: the word rules and the argument vector as pure
// functions, then real programs in a temporary folder, then a git repository whose own
// configuration names programs. Results are mostly compared as whole strings, so a changed wording
// or argument order fails here. The repository tests first let plain git run the configured
// program and leave its marker file, then remove the marker, run the same kind of command inline
// and expect no new one. Without that first half, a missing marker would prove nothing.
struct RefusalCase {
  Words words;
  std::optional<std::string> refused;
};

// The rows go through refused_inline_command alone, so no program starts. An unknown program is
// named by itself; for a known one the first refused word follows its name. With git branch -a
// topic, -a passes and the check stops at topic, which gives 'git topic'.
TEST(InlineShellAllowlist, RefusesEveryFormOutsideTheList) {
  // Several rows are near misses that must stay apart. --out=/tmp/x is refused as a short form of
  // --output, while --output-indicator-new=+ is a different, longer option and passes. -us is
  // refused because the s sits in a bundle of short options. In -d tomorrow the second word is the
  // value of -d, not an operand that would set the clock. The words -c and --set mean nothing to
  // echo, so there they pass.
  const std::vector<RefusalCase> cases = {
      {{}, std::nullopt},
      {{"ls", "-la"}, "[inline-shell error: 'ls' not in allowlist]"},
      {{"sh", "-c", "echo"}, "[inline-shell error: 'sh' not in allowlist]"},
      {{"Echo", "x"}, "[inline-shell error: 'Echo' not in allowlist]"},
      {{"/bin/echo", "x"}, "[inline-shell error: '/bin/echo' not in allowlist]"},
      // git: the subcommand directly after it, from a short list.
      {{"git", "-c", "x=y", "log"}, "[inline-shell error: 'git -c' not in allowlist]"},
      {{"git", "-C", "/", "status"}, "[inline-shell error: 'git -C' not in allowlist]"},
      {{"git", "--git-dir=/x", "log"}, "[inline-shell error: 'git --git-dir=/x' not in allowlist]"},
      {{"git", "push"}, "[inline-shell error: 'git push' not in allowlist]"},
      {{"git", "config", "core.pager"}, "[inline-shell error: 'git config' not in allowlist]"},
      {{"git", "branch", "-D", "main"}, "[inline-shell error: 'git -D' not in allowlist]"},
      {{"git", "branch", "-a", "topic"}, "[inline-shell error: 'git topic' not in allowlist]"},
      // Refused options anywhere, whole, with a value or abbreviated.
      {{"git", "log", "-c"}, "[inline-shell error: 'git -c' not in allowlist]"},
      {{"git", "log", "-cx=y"}, "[inline-shell error: 'git -cx=y' not in allowlist]"},
      {{"git", "status", "--work-tree", "/"}, "[inline-shell error: 'git --work-tree' not in allowlist]"},
      {{"git", "log", "--exec-path=/tmp"}, "[inline-shell error: 'git --exec-path=/tmp' not in allowlist]"},
      {{"git", "log", "-1", "--output=/tmp/x"}, "[inline-shell error: 'git --output=/tmp/x' not in allowlist]"},
      {{"git", "log", "--out=/tmp/x"}, "[inline-shell error: 'git --out=/tmp/x' not in allowlist]"},
      {{"git", "diff", "--ext-diff"}, "[inline-shell error: 'git --ext-diff' not in allowlist]"},
      {{"git", "show", "--textconv"}, "[inline-shell error: 'git --textconv' not in allowlist]"},
      {{"git", "log", "--oneline", "--", "-C"}, "[inline-shell error: 'git -C' not in allowlist]"},
      {{"git", "status"}, std::nullopt},
      {{"git", "status", "--short"}, std::nullopt},
      {{"git", "log", "--oneline", "-n", "3"}, std::nullopt},
      {{"git", "show", "HEAD", "--stat"}, std::nullopt},
      {{"git", "diff", "--cached", "--output-indicator-new=+"}, std::nullopt},
      {{"git", "rev-parse", "--abbrev-ref", "HEAD"}, std::nullopt},
      {{"git", "describe", "--tags"}, std::nullopt},
      {{"git", "branch"}, std::nullopt},
      {{"git", "branch", "--show-current"}, std::nullopt},
      {{"git", "branch", "-a", "-r", "-v", "--list"}, std::nullopt},
      // hostname only bare; date never sets the clock.
      {{"hostname"}, std::nullopt},
      {{"hostname", "evil"}, "[inline-shell error: 'hostname evil' not in allowlist]"},
      {{"hostname", "-F", "/etc/x"}, "[inline-shell error: 'hostname -F' not in allowlist]"},
      {{"date", "-s", "2020-01-01"}, "[inline-shell error: 'date -s' not in allowlist]"},
      {{"date", "--set=2020-01-01"}, "[inline-shell error: 'date --set=2020-01-01' not in allowlist]"},
      {{"date", "--se", "2020-01-01"}, "[inline-shell error: 'date --se' not in allowlist]"},
      {{"date", "-f", "dates"}, "[inline-shell error: 'date -f' not in allowlist]"},
      {{"date", "--file", "dates"}, "[inline-shell error: 'date --file' not in allowlist]"},
      {{"date", "-us", "2020-01-01"}, "[inline-shell error: 'date -us' not in allowlist]"},
      {{"date", "010100002030"}, "[inline-shell error: 'date 010100002030' not in allowlist]"},
      {{"date"}, std::nullopt},
      {{"date", "+%Y-%m-%d"}, std::nullopt},
      {{"date", "-u", "+%F"}, std::nullopt},
      {{"date", "-d", "tomorrow", "+%F"}, std::nullopt},
      {{"date", "--date", "yesterday"}, std::nullopt},
      {{"date", "-Iseconds"}, std::nullopt},
      {{"date", "-R"}, std::nullopt},
      {{"pwd"}, std::nullopt},
      {{"echo", "-c", "--set", "x"}, std::nullopt},
      {{"uname", "-a"}, std::nullopt},
      {{"whoami"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The joined words go into the failure message, since the two compared values don't tell which
    // row an unexpected nullopt came from.
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    EXPECT_EQ(refused_inline_command(c.words), c.refused) << shown;
  }
}

TEST(InlineShellAllowlist, GitRunsWithTheRepositorysProgramsOff) {
  // git reads -c settings only ahead of the subcommand, so this prefix comes first in each
  // expected git vector. The two kinds of false differ: core.fsmonitor and log.showSignature are
  // switched off, while gpg.program takes a program name and gets the command that just fails.
  const Words guard = {"git", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
                       "-c", "log.showSignature=false", "-c", "gpg.program=false",
                       "-c", "diff.ignoreSubmodules=all"};
  // Works on a copy of guard, so one expectation can't leak its tail into the next.
  auto with = [&](Words tail) {
    Words all = guard;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // The two options stand directly after the subcommand and before the caller's words. Put at the
  // end they could land behind a "--", where git reads words as paths.
  EXPECT_EQ(inline_command_argv({"git", "log", "-1"}),
            with({"log", "--no-ext-diff", "--no-textconv", "-1"}));
  EXPECT_EQ(inline_command_argv({"git", "diff"}), with({"diff", "--no-ext-diff", "--no-textconv"}));
  // status gets no diff options, because git would reject them there as unknown.
  EXPECT_EQ(inline_command_argv({"git", "status", "--short"}), with({"status", "--short"}));
  // A driver name may hold a dot itself: a.b becomes filter.a.b.clean, and git takes the key from
  // after the last dot. required has to be false as well, because git treats a required filter
  // without a working command as an error, and the command would fail instead of running without
  // the filter.
  EXPECT_EQ(inline_command_argv({"git", "status"}, {"lfs", "a.b"}),
            with({"-c", "filter.lfs.clean=", "-c", "filter.lfs.smudge=", "-c", "filter.lfs.process=",
                  "-c", "filter.lfs.required=false", "-c", "filter.a.b.clean=", "-c",
                  "filter.a.b.smudge=", "-c", "filter.a.b.process=", "-c",
                  "filter.a.b.required=false", "status"}));
  EXPECT_EQ(inline_command_argv({"echo", "a", "b"}), (Words{"echo", "a", "b"}));
}

class InlineCommandRun : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  fs::path dir() const { return tmp_.path(); }
};

TEST_F(InlineCommandRun, ResultTexts) {
  EXPECT_EQ(run_inline_command("echo hello", dir()), "hello");
  // The command is split at runs of spaces and tabs, and echo joins its arguments with one space,
  // so the original spacing is lost.
  EXPECT_EQ(run_inline_command("  echo   two \t words  ", dir()), "two words");
  // Trailing white space goes, leading white space stays.
  EXPECT_EQ(run_inline_command("echo -e \\tindented\\n\\n", dir()), "\tindented");
  // A command without words gives an empty result and not an error.
  EXPECT_EQ(run_inline_command("   ", dir()), "");
  EXPECT_EQ(run_inline_command("ls", dir()), "[inline-shell error: 'ls' not in allowlist]");
  // A failure drops what the command printed.
  EXPECT_EQ(run_inline_command("date -d not-a-date", dir()), "[inline-shell error: exit 1]");
  // The folder is made canonical because pwd prints the resolved path, while the temporary path
  // may lead through a symbolic link.
  EXPECT_EQ(run_inline_command("pwd", dir()), fs::canonical(dir()).string());
}

TEST_F(InlineCommandRun, AProgramThatCannotStartIsNamed) {
  // With only the temporary folder on PATH no git is found, so the failure comes from the start
  // and there is no exit status to report.
  testing::ScopedEnv path("PATH", tmp_.path().c_str());
  const std::string result = run_inline_command("git status", dir());
  // Only the two ends are fixed; the reason in between comes from the system and may differ.
  EXPECT_TRUE(result.starts_with("[inline-shell error: start git")) << result;
  EXPECT_TRUE(result.ends_with("]")) << result;
}

TEST_F(InlineCommandRun, LongOutputIsCutAt4096Bytes) {
  const std::string exact(4096, 'x');
  // The limit is inclusive and counts after trimming: echo prints 4096 bytes and a newline, 4097
  // in all, yet nothing is cut.
  EXPECT_EQ(run_inline_command("echo " + exact, dir()), exact);
  // One more visible byte crosses the limit. The marker is added to the 4096 kept bytes, so the
  // result is longer than the limit itself.
  EXPECT_EQ(run_inline_command("echo " + exact + "y", dir()), exact + "…[truncated]");
  // A cut never splits a character: "é" would end at byte 4097.
  const std::string before(4095, 'x');
  // "é" takes two bytes in UTF-8. Keeping 4096 bytes would leave its first half, so the text ends
  // at 4095.
  EXPECT_EQ(run_inline_command("echo " + before + "é", dir()), before + "…[truncated]");
  // More than a pipe holds is read while the command runs, so it ends at once.
  const auto start = std::chrono::steady_clock::now();
  // The size lies between two Linux limits: above the 65,536 bytes a pipe holds by default and
  // below the 131,072 allowed for a single argument.
  EXPECT_EQ(run_inline_command("echo " + std::string(120'000, 'z'), dir()),
            std::string(4096, 'z') + "…[truncated]");
  // Four seconds is less than the command timeout, so a child stuck on a full pipe can't pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(InlineCommandRun, ASlowCommandIsKilledAfter5Seconds) {
  const fs::path bin = tmp_.path() / "bin";
  fs::create_directories(bin);
  // The script leaves two processes, the shell and a sleep in the background that inherits its
  // output. Killing just the shell would leave sleep holding the pipe open for 30 seconds, so the
  // whole process group has to end.
  tmp_.write("bin/date", "#!/bin/sh\nsleep 30 &\nwait\n");
  ::chmod((bin / "date").c_str(), 0755);
  // The bin folder comes first so that its date is found before the system's; the other folders
  // are there for the script's own sleep.
  testing::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_inline_command("date", dir()), "[inline-shell error: timeout after 5s]");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  // The upper bound leaves room for a busy machine but stays far below the 30 seconds of the
  // sleep.
  EXPECT_LT(took, std::chrono::seconds(8));
}

struct ExpandCase {
  std::string text;
  std::string expanded;
};

TEST_F(InlineCommandRun, TheWalkReplacesEachSpanOnce) {
  // In the row where a result is not read again, the first span ends at the next backtick, so its
  // command is echo ! and prints one exclamation mark. The literal rest follows it, and together
  // they look like a new span that must stay as text. The empty span leaves two spaces, the ones
  // that stood on either side of it.
  const std::vector<ExpandCase> cases = {
      {"a !`echo hi` b", "a hi b"},
      {"!`echo 1` then !`echo 2`", "1 then 2"},
      {"no commands at all", "no commands at all"},
      // The closing backtick must be on the same line.
      {"!`echo hi\n` stays", "!`echo hi\n` stays"},
      {"!`echo never", "!`echo never"},
      {"ends with !`", "ends with !`"},
      {"ends with !", "ends with !"},
      {"an empty !`` command", "an empty  command"},
      {"!plain ` and `code`", "!plain ` and `code`"},
      // A result is not read again for commands.
      {"!`echo !``echo hi`", "!`echo hi`"},
      {"x !`ls` y", "x [inline-shell error: 'ls' not in allowlist] y"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_inline_commands(c.text, dir()), c.expanded) << c.text;
}

TEST_F(InlineCommandRun, SwitchedOffNothingRuns) {
  // The date command would give an exit 1 text if it ran, so the same off text in both places
  // shows that neither did. The empty span still disappears.
  const std::string text = "a !`echo hi` b !`` c !`date -d not-a-date` d";
  EXPECT_EQ(expand_inline_commands(text, dir(), false),
            "a [inline-shell error: inline commands are off for this caller] b  c "
            "[inline-shell error: inline commands are off for this caller] d");
  EXPECT_EQ(expand_inline_commands("!`echo  ", dir(), false), "!`echo  ");
}

// A skill folder that is a git repository whose own configuration names
// programs: an fsmonitor hook that git status would run, and an external
// diff that git diff would run. Each writes a marker outside the folder.
class HostileRepository : public ::testing::Test {
 protected:
  // The order matters. The environment is set before the first git call, so that personal git
  // settings can't change the outcome. The two programs are configured last, so that add and
  // commit don't start them. The second write of SKILL.md stays uncommitted, which gives status
  // and diff something to report.
  void SetUp() override {
    fs::create_directories(repo_);
    home_.set("HOME", tmp_.path().c_str());
    home_.set("GIT_CONFIG_GLOBAL", "/dev/null");
    script("fsmonitor.sh", marker("fsmonitor"));
    script("extdiff.sh", marker("extdiff"));
    git({"init", "-q", "."});
    tmp_.write("skill/SKILL.md", "---\nname: s\n---\nbody\n");
    git({"add", "SKILL.md"});
    // The identity is passed for this one call, since the replaced global configuration holds none
    // and git won't commit without it.
    git({"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "one"});
    tmp_.write("skill/SKILL.md", "---\nname: s\n---\nchanged\n");
    git({"config", "core.fsmonitor", (tmp_.path() / "fsmonitor.sh").string()});
    git({"config", "diff.external", (tmp_.path() / "extdiff.sh").string()});
  }

  fs::path marker(const std::string& name) const { return tmp_.path() / ("ran-" + name); }

  void script(const std::string& name, const fs::path& touches) {
    // Touching the marker is all the script does; it prints nothing, so output seen in a test
    // can't come from it.
    const fs::path file = tmp_.write(name, "#!/bin/sh\ntouch '" + touches.string() + "'\n");
    ::chmod(file.c_str(), 0755);
  }

  // Runs git in the repository directly, as a person would.
  void git(std::vector<std::string> args) {
    process::SpawnOptions options;
    // No guard settings are added, so the programs the repository configures do run here.
    options.argv = {"git"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = repo_;
    options.in = process::Stdio::null;
    auto run = process::run_bounded(std::move(options), {});
    // A fatal assertion leaves only this helper: the calling test is marked as failed but carries
    // on with its next line. This check must come before the next, which reads the status from
    // run.
    ASSERT_TRUE(run) << run.error().chain();
    ASSERT_TRUE(run->status.success()) << run->err;
  }

  // Must be declared before repo_, whose initializer calls tmp_.path(); members are initialized in
  // the order of declaration.
  testing::TempDir tmp_;
  testing::EnvGuard home_;
  fs::path repo_ = tmp_.path() / "skill";
};

TEST_F(HostileRepository, FsmonitorNeverRuns) {
  // The fixture holds: plain git runs the hook.
  git({"status", "--short"});
  ASSERT_TRUE(fs::exists(marker("fsmonitor")));
  fs::remove(marker("fsmonitor"));

  const std::string result = run_inline_command("git status --short", repo_);
  // The output is checked too, so a refused or failed command can't pass merely because the hook
  // stayed idle.
  EXPECT_NE(result.find("M SKILL.md"), std::string::npos) << result;
  EXPECT_FALSE(fs::exists(marker("fsmonitor")));
}

TEST_F(HostileRepository, ExternalDiffNeverRuns) {
  // The fsmonitor is off here, so the external diff is the only configured program left to run.
  git({"-c", "core.fsmonitor=false", "diff"});
  ASSERT_TRUE(fs::exists(marker("extdiff")));
  fs::remove(marker("extdiff"));

  const std::string result = run_inline_command("git diff", repo_);
  // The external script prints nothing, so this line can only come from git's built-in diff.
  EXPECT_NE(result.find("+changed"), std::string::npos) << result;
  EXPECT_FALSE(fs::exists(marker("extdiff")));
  // For a repeated -c key git takes the last value, so a setting among the caller's words could
  // undo the guard; such words are refused.
  EXPECT_EQ(run_inline_command("git -c core.fsmonitor=true status", repo_),
            "[inline-shell error: 'git -c' not in allowlist]");
}

TEST_F(HostileRepository, FilterDriversOfTheRepositoryNeverRun) {
  // The attribute only ties the file to driver x; nothing runs until the configuration below gives
  // x a clean command.
  tmp_.write("skill/.gitattributes", "SKILL.md filter=x\n");
  script("filter.sh", marker("filter"));
  git({"config", "filter.x.clean", (tmp_.path() / "filter.sh").string()});
  // An old stamp makes git read the file, and so run its filter.
  const auto old_time = fs::last_write_time(repo_ / "SKILL.md") - std::chrono::hours(24 * 365);
  fs::last_write_time(repo_ / "SKILL.md", old_time);
  // The fixture holds: plain git runs the filter.
  git({"-c", "core.fsmonitor=false", "-c", "diff.external=", "diff", "--stat"});
  ASSERT_TRUE(fs::exists(marker("filter")));
  fs::remove(marker("filter"));

  // On an error value_or gives an empty list, which shows up as a plain mismatch.
  EXPECT_EQ(git_filter_drivers(repo_).value_or(std::vector<std::string>{}),
            std::vector<std::string>{"x"});
  for (const char* command : {"git status --short", "git diff"}) {
    // Both commands start from the same old stamp, so the second doesn't depend on what the first
    // left behind.
    fs::last_write_time(repo_ / "SKILL.md", old_time);
    const std::string result = run_inline_command(command, repo_);
    // A git that failed early would leave no marker either, so an error text must be ruled out
    // first.
    EXPECT_EQ(result.find("inline-shell error"), std::string::npos) << command << ": " << result;
    EXPECT_FALSE(fs::exists(marker("filter"))) << command;
  }
}

}  // namespace
}  // namespace orv::skills_executor
