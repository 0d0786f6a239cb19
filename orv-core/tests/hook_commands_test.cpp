// The `hook` commands through the built orv-core in a project folder of their
// own: the table, adding, switching and removing hooks, a test run through
// the engine, the refusals, and a running engine seeing what the command
// changed once its cache has aged.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "hook_engine/hook_engine.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

// Each command is a process of its own, so from one call to the next only the database in the
// project folder carries state. Tests read that same file through open_db where the printed output
// is not enough.
class HookCommands : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    return run_orv(args, in_project(dir_.path()));
  }
  // Compares standard output exactly and shows the error output only when the exit code is wrong.
  // The second argument labels a failure, so args needs at least two entries.
  void ok(const std::vector<std::string>& args, const std::string& out) {
    RunResult r = run(args);
    EXPECT_EQ(r.code, 0) << args[1] << ": " << r.err;
    EXPECT_EQ(r.out, out) << args[1];
  }
  db::DatabasePtr open_db() {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    EXPECT_TRUE(opened) << opened.error().chain();
    // Gives null after a failed open, which is why callers assert the handle before using it.
    return opened.value_or(nullptr);
  }

  TempDir dir_;
};

// One sequence over a growing table: the ids 1 to 3 given here are the ones later switched, tested
// and removed, so the order of the steps matters.
TEST_F(HookCommands, AddListSwitchTestAndRemove) {
  ok({"hook", "list"}, "No hooks registered.\n");
  ok({"hook", "add", "audit", "PreToolUse", "cat >/dev/null"},
     "Added hook 'audit' (id=1) on event 'PreToolUse'\n");
  const std::string long_command = "echo 012345678901234567890123456789012345";  // 41 characters
  // Guards the edge case: 41 characters is one too many for the list, which then shows the first
  // 37 and "...", 40 in all.
  ASSERT_EQ(long_command.size(), 41u);
  // The priority is joined with "=" so that -3 cannot be read as an option of its own.
  ok({"hook", "add", "long-one", "PostToolUse", long_command, "--matcher-type", "tool_name",
      "--matcher-value", "Bash", "--priority=-3", "--config", R"({"timeout":5,"blocking":true})"},
     "Added hook 'long-one' (id=2) on event 'PostToolUse'\n");
  // Exactly 40 characters still fit and are shown uncut.
  const std::string forty(40, 'x');
  ok({"hook", "add", "forty", "PostToolUse", forty},
     "Added hook 'forty' (id=3) on event 'PostToolUse'\n");

  const std::string header =
      "ID    Name                 Event           Matcher         Value           Priority On   "
      "Command\n";
  // Rows come by event name, then by priority, so the order is 2 (-3), 3 (0), 1: PostToolUse sorts
  // before PreToolUse although hook 1 was added first.
  ok({"hook", "list"},
     header +
         "2     long-one             PostToolUse     tool_name       Bash            -3       Y    "
         "echo 01234567890123456789012345678901...\n"
         "3     forty                PostToolUse     *               *               0        Y   "
         " " +
         forty +
         "\n"
         "1     audit                PreToolUse      *               *               0        Y    "
         "cat >/dev/null\n");

  ok({"hook", "disable", "1"}, "Hook 1 disabled\n");
  // A disabled hook stays in the list and only its mark turns to N.
  ok({"hook", "list", "--event", "PreToolUse"},
     header +
         "1     audit                PreToolUse      *               *               0        N    "
         "cat >/dev/null\n");
  ok({"hook", "enable", "1"}, "Hook 1 enabled\n");
  // Only the stored 1 runs, so only it shows as on.
  auto db = open_db();
  ASSERT_TRUE(db);
  // Written straight to the table, as enable and disable are not shown to yield a 2.
  exec(*db, "UPDATE hooks SET enabled = 2 WHERE id = 3");
  EXPECT_NE(run({"hook", "list", "--event", "PostToolUse"}).out.find("0        N    " + forty),
            std::string::npos);

  // This hook swallows its input and prints nothing, so both reason and output appear as "-".
  ok({"hook", "test", "1"},
     "Testing hook 'audit' (id=1)...\nResult: blocked=false, reason=-, output=-\n");
  ok({"hook", "remove", "1"}, "Removed hook 1\n");
  // Looking up a removed id succeeds with an empty value; it is not an error.
  EXPECT_EQ(db->get_hook(1).value(), std::nullopt);
  // The new id follows the highest one, 3, and does not fill the gap left by 1.
  ok({"hook", "add", "next", "PreToolUse", "true"},
     "Added hook 'next' (id=4) on event 'PreToolUse'\n");
}

TEST_F(HookCommands, TestRunsEveryEnabledHookOfTheEventWithTheGivenContext) {
  // Would print "off" if it ran, so its absence from the output below proves that it was skipped.
  ok({"hook", "add", "off", "PreToolUse", "printf off"},
     "Added hook 'off' (id=1) on event 'PreToolUse'\n");
  // A bare `cat` would hand the context back, which reads as a (not blocked)
  // answer; the leading "<" keeps it plain output.
  ok({"hook", "add", "echo", "PreToolUse", "printf '<'; cat"},
     "Added hook 'echo' (id=2) on event 'PreToolUse'\n");
  // Exit code 2 blocks, and the error output becomes the reason with its newline kept. Priority 1
  // puts it after "echo" at 0, whose output is still reported beside the block.
  ok({"hook", "add", "guard", "PreToolUse", "echo denied >&2; exit 2", "--priority", "1"},
     "Added hook 'guard' (id=3) on event 'PreToolUse'\n");
  ok({"hook", "disable", "1"}, "Hook 1 disabled\n");
  // The disabled hook is the one tested; the others of its event run.
  ok({"hook", "test", "1"},
     "Testing hook 'off' (id=1)...\nResult: blocked=true, reason=denied\n, output=<"
     R"({"event_name":"PreToolUse","server_name":"test-server","tool_name":"test-tool",)"
     R"("arguments":{"test":true},"query":"test query"})"
     "\n");
  // The hooks are still chosen by the event of hook 1, PreToolUse, even though the context says
  // "Other". The unknown field "extra" is dropped, and fields not given are left out rather than
  // sent empty.
  ok({"hook", "test", "1", "--context", R"({"event_name":"Other","tool_name":"t","extra":1})"},
     "Testing hook 'off' (id=1)...\nResult: blocked=true, reason=denied\n, output=<"
     R"({"event_name":"Other","tool_name":"t"})"
     "\n");
}

TEST_F(HookCommands, Refusals) {
  // Hook 1 must exist, so that the context cases fail on their JSON and not on a missing hook.
  ok({"hook", "add", "audit", "PreToolUse", "true"},
     "Added hook 'audit' (id=1) on event 'PreToolUse'\n");
  struct Case {
    std::vector<std::string> args;
    // Only the beginning is compared, as the JSON parser's own words may follow.
    std::string err_start;
  };
  const Case cases[] = {
      {{"hook", "test", "1", "--context", "{"}, "Invalid context JSON: "},
      {{"hook", "test", "1", "--context", R"({"tool_name":"t"})"},
       "Invalid context JSON: missing field `event_name`"},
      {{"hook", "test", "9"}, "Hook 9 not found\n"},
      {{"hook", "disable", "9"}, "Hook 9 not found\n"},
      {{"hook", "enable", "9"}, "Hook 9 not found\n"},
      {{"hook", "remove", "9"}, "Hook 9 not found\n"},
      {{"hook", "add", "b", "PreToolUse", "true", "--config", R"({"timeout":2.5,"blocking":true})"},
       "Invalid config JSON: invalid type: floating point `2.5`"},
      {{"hook", "add", "b", "PreToolUse", "true", "--config", "blocking"}, "Invalid config JSON: "},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.code, 1) << c.args[2];
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << c.args[2] << ": " << r.err;
    // The message stands alone, without a general "Error: " before it.
    EXPECT_EQ(r.err.find("Error: "), std::string::npos) << r.err;
  }
  // Nothing was stored or changed by the refusals.
  ok({"hook", "list"},
     "ID    Name                 Event           Matcher         Value           Priority On   "
     "Command\n"
     "1     audit                PreToolUse      *               *               0        Y    "
     "true\n");
}

// The command runs in a process of its own, so a running engine learns of
// its change only through its cache's age; the engine's clock is the test's.
TEST_F(HookCommands, ARunningEngineSeesAnotherProcessesChangeAfterFiveSeconds) {
  ok({"hook", "list"}, "No hooks registered.\n");
  auto db = open_db();
  ASSERT_TRUE(db);
  // Held by shared pointer and copied into the clock function, so moving the time here moves it
  // for the engine too, with no real waiting.
  auto now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  auto engine = hook_engine::HookEngine::with_clock(db, [now] { return *now; });
  const hook_engine::HookContext context{.event_name = "PreToolUse"};
  // This first run also fills the engine's cache with an empty list at second 0, from which the
  // ages below are counted.
  EXPECT_EQ(hook_engine::run_hooks(*engine, "PreToolUse", context), hook_engine::HookResult{});

  ok({"hook", "add", "late", "PreToolUse", "printf seen"},
     "Added hook 'late' (id=1) on event 'PreToolUse'\n");
  *now += 4s;
  // At an age of 4 s the cached empty list still answers, although the hook is already stored.
  EXPECT_EQ(hook_engine::run_hooks(*engine, "PreToolUse", context), hook_engine::HookResult{});
  *now += 1s;
  // An age of exactly 5 s is enough for a fresh read, which starts a new cache period at this
  // moment.
  EXPECT_EQ(hook_engine::run_hooks(*engine, "PreToolUse", context).output, "seen");

  ok({"hook", "disable", "1"}, "Hook 1 disabled\n");
  // The cache was filled at this same moment, so the disabled hook still runs.
  EXPECT_EQ(hook_engine::run_hooks(*engine, "PreToolUse", context).output, "seen");
  *now += 5s;
  // Five seconds after the last read the engine looks again and finds no enabled hook.
  EXPECT_EQ(hook_engine::run_hooks(*engine, "PreToolUse", context), hook_engine::HookResult{});
}

}  // namespace
}  // namespace orv::testing
