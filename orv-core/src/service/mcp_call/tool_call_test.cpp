// One tool call through a child: a stand-in program takes the place of the
// running executable and acts by the tool name it is given, so each rule of
// the call (arguments, output, error messages, the time limit) is seen from
// the child's side.
#include "mcp_call/tool_call.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::mcp_call {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The script picks its branch by $3, since a call arrives as `call <server> <tool> <args>` and the
// arguments are $4. `echo` prints with '%s' so that nothing is interpreted or added. `hang`
// ignores SIGTERM, and its background sleep inherits that, so it takes SIGKILL to end either of
// them; both pids are left in the working directory for the test to look up.
constexpr const char* kProgram = R"(#!/bin/sh
[ "$1" = call ] || { echo "not a call: $1" >&2; exit 9; }
case "$3" in
  echo) printf '%s' "$4" ;;
  argc) echo "$#" ;;
  cwd) pwd ;;
  stdin) cat ;;
  lines) printf 'progress\r\nError: server not found\ndone\n'; exit 2 ;;
  lower) printf 'x\n  error: lower case  \nError: later\n'; exit 1 ;;
  ab) printf 'a\nb\n\n  \n'; exit 2 ;;
  silent) exit 2 ;;
  both) echo 'out: ignored'; echo '  the real cause  ' >&2; exit 4 ;;
  long)
    i=0; while [ $i -lt 1000 ]; do printf '\303\251' >&2; i=$((i+1)); done; exit 3 ;;
  bad_utf8) printf 'a\377b\n' ;;
  hang)
    trap '' TERM
    echo $$ > "$PWD/leader.pid"
    sleep 30 &
    echo $! > "$PWD/child.pid"
    wait ;;
  slow) sleep 30 ;;
  *) echo "Error: unknown tool $3" >&2; exit 1 ;;
esac
)";

// True when no process has `pid`, or only its unreaped remains.
bool gone(pid_t pid) {
  // No stat file under /proc means that the process has ended and been reaped.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may itself hold spaces or ")", so the search is for
  // the last one. The state letter follows one space later: in "123 (sleep) Z 1" it is the Z of a
  // zombie.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A missing or empty file leaves 0, which the caller must rule out before using the pid.
pid_t read_pid(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

class ToolCall : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.write("bin/orv-core", kProgram);
    // The file is started as a program, so it needs the execute bit.
    fs::permissions(program_, fs::perms::owner_all);
    fs::create_directories(dir_.path() / "project");
    // Keeps a limit from the surrounding environment out of the tests; those that need a short one
    // set it themselves.
    env_.set("ORV_AUTOMATION_CALL_TIMEOUT_SECS", nullptr);
  }
  Result<std::string> call(const std::string& tool, const std::string& args = "{}") {
    return call_tool_via_cli(program_, dir_.path() / "project", "srv", tool, args);
  }
  testing::TempDir dir_;
  testing::EnvGuard env_;
  fs::path program_;
};

TEST_F(ToolCall, ArgumentsArriveAsOneUntouchedArgument) {
  // A shell reading this text would run the substitutions and the redirection and leave pwned,
  // pwned2 and y in the project folder, which the checks at the end look for.
  const std::string args =
      R"({"q":"$(touch pwned); `touch pwned2` && rm -rf ./x | cat > y","n":"a b\nc"})";
  auto out = call("echo", args);
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(*out, args);
  auto argc = call("argc", args);
  ASSERT_TRUE(argc);
  // The four are call, srv, argc and the JSON text; $# does not count the script's own name.
  EXPECT_EQ(*argc, "4\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "project" / "pwned"));
  EXPECT_FALSE(fs::exists(dir_.path() / "project" / "pwned2"));
  EXPECT_FALSE(fs::exists(dir_.path() / "project" / "y"));
}

TEST_F(ToolCall, RunsInTheFolderWithNoInputAndKeepsOutputWhole) {
  auto cwd = call("cwd");
  ASSERT_TRUE(cwd);
  // pwd ends its line with a newline and the output is not trimmed, so the newline belongs to the
  // last path component.
  EXPECT_EQ(fs::path(*cwd).filename(), "project\n");
  auto in = call("stdin");
  ASSERT_TRUE(in);
  EXPECT_EQ(*in, "");
  auto bad = call("bad_utf8");
  ASSERT_TRUE(bad);
  // The lone byte 0xFF becomes U+FFFD. The literal is split because "b" would otherwise be read as
  // another hex digit of \xBD.
  EXPECT_EQ(*bad, "a\xEF\xBF\xBD" "b\n");
}

TEST_F(ToolCall, FailureMessages) {
  struct Case {
    const char* tool;
    const char* want;
  };
  // The order of choice shows here: standard error wins over standard output ("both"); then comes
  // the first output line starting with "error:" in either case ("lines", "lower"); then the last
  // non-blank line ("ab").
  const Case cases[] = {
      {"lines", "exit 2: Error: server not found"},
      {"lower", "exit 1: error: lower case"},
      {"ab", "exit 2: b"},
      {"silent", "exit 2: no output"},
      {"both", "exit 4: the real cause"},
      {"nope", "exit 1: Error: unknown tool nope"},
  };
  for (const auto& c : cases) {
    auto out = call(c.tool);
    ASSERT_FALSE(out) << c.tool;
    EXPECT_EQ(out.error().message(), c.want) << c.tool;
  }
}

TEST_F(ToolCall, StandardErrorIsCutToFourHundredCharacters) {
  auto out = call("long");
  ASSERT_FALSE(out);
  std::string want = "exit 3: ";
  // The script writes 1000 two-byte characters. 400 of them are 800 bytes, so a cut counted in
  // bytes would fail here.
  for (int i = 0; i < 400; ++i) want += "\u00e9";
  EXPECT_EQ(out.error().message(), want);
}

TEST_F(ToolCall, AProgramThatCannotStartIsAnError) {
  auto out = call_tool_via_cli(dir_.path() / "missing", dir_.path(), "s", "t", "{}");
  ASSERT_FALSE(out);
  EXPECT_FALSE(out.error().message().empty());
}

TEST(CallTimeout, Setting) {
  struct Case {
    const char* value;
    std::uint64_t want;
  };
  // Zero, a negative number, an empty value and plain words fall back to 300, while a leading plus
  // sign is accepted.
  const Case cases[] = {{nullptr, 300}, {"0", 300}, {"abc", 300}, {"-5", 300}, {"", 300},
                        {"1", 1},       {"+7", 7},  {"45", 45}};
  for (const auto& c : cases) {
    testing::ScopedEnv env("ORV_AUTOMATION_CALL_TIMEOUT_SECS", c.value);
    EXPECT_EQ(call_timeout_secs(), c.want) << (c.value ? c.value : "unset");
  }
}

TEST_F(ToolCall, AChildThatEndsOnSigtermStopsAtTheLimit) {
  env_.set("ORV_AUTOMATION_CALL_TIMEOUT_SECS", "1");
  const auto start = std::chrono::steady_clock::now();
  auto out = call("slow");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "timed out after 1s");
  EXPECT_GE(took, 1s);
  // Staying under 1 s + 2 s shows that SIGTERM ended the child, before SIGKILL was due.
  EXPECT_LT(took, 2500ms);
}

TEST_F(ToolCall, AChildIgnoringSigtermIsKilledTwoSecondsLaterWithEverythingItStarted) {
  env_.set("ORV_AUTOMATION_CALL_TIMEOUT_SECS", "1");
  const auto start = std::chrono::steady_clock::now();
  auto out = call("hang");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "timed out after 1s");
  // One second of limit and two of grace make 3 s; 100 ms are left as slack.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 10s);
  const pid_t leader = read_pid(dir_.path() / "project" / "leader.pid");
  const pid_t child = read_pid(dir_.path() / "project" / "child.pid");
  // A pid of 0 has no /proc entry and would pass as gone, so both must be real first.
  ASSERT_GT(leader, 0);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(gone(leader));
  // The orphaned sleep is reaped by whoever adopted it; give that a moment.
  for (int i = 0; i < 100 && !gone(child); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(gone(child));
}

}  // namespace
}  // namespace orv::mcp_call
