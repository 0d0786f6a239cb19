// The hook engine against a real core file and real "sh" commands: the JSON
// records, the matchers, how answers fold, time limits, and when a change to
// the hooks table is seen.
#include "hook_engine/hook_engine.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "db/database.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::hook_engine {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using orv::testing::exec;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// ---- the records ----

TEST(HookRecords, ContextIsWrittenCompactInFieldOrderWithoutAbsentFields) {
  // Absent optional fields leave no trace, not even a null.
  EXPECT_EQ(write_context({.event_name = "PreToolUse"}), R"({"event_name":"PreToolUse"})");
  HookContext full{.event_name = "PostToolUse",
                   .server_name = "srv",
                   .tool_name = "t\"1",
                   .arguments = json{{"b", 1}, {"a", {1, 2}}},
                   .result = json("ok"),
                   .error = "bad\nline",
                   .query = "q"};
  // Two orders are at work: the outer keys follow the fields of HookContext, while the keys inside
  // the arguments come out sorted, "a" before "b", because nlohmann::json stores objects that way.
  // The quote and the line break check the escaping.
  EXPECT_EQ(
      write_context(full),
      R"({"event_name":"PostToolUse","server_name":"srv","tool_name":"t\"1","arguments":{"a":[1,2],"b":1},)"
      R"("result":"ok","error":"bad\nline","query":"q"})");
  // Present arguments holding null are written; reading them back gives none.
  HookContext null_args{.event_name = "E", .arguments = json(nullptr)};
  const std::string text = write_context(null_args);
  EXPECT_EQ(text, R"({"event_name":"E","arguments":null})");
  // Writing and reading are not exact opposites here: a present null goes out as null, and null
  // comes back as an absent field.
  EXPECT_FALSE(read_context(text).value().arguments);
}

TEST(HookRecords, ContextReader) {
  struct Case {
    const char* text;
    bool ok;
    const char* needle;  // in the error, or the server name read
  };
  // The array form needs all seven positions, so six values are a length error and an eighth is
  // trailing. "Event_name" fails as a missing field rather than an unknown one, because unknown
  // keys are skipped and the exact key was not found.
  const Case cases[] = {
      {R"({"event_name": "PreToolUse", "extra": [1, 2]})", true, ""},
      {R"( {"server_name": null, "event_name": "E"} )", true, ""},
      {R"({"event_name": "E", "server_name": "s"})", true, "s"},
      {R"(["E", "s", null, {"x": 1}, null, null, null])", true, "s"},
      {R"(["E", "s", null, null, null, null])", false, "invalid length 6"},
      {R"(["E", "s", null, null, null, null, null, 8])", false, "trailing"},
      {R"({"server_name": "s"})", false, "missing field `event_name`"},
      {R"({"event_name": null})", false, "invalid type: null"},
      {R"({"event_name": "E", "event_name": "F"})", false, "duplicate field `event_name`"},
      {R"({"event_name": "E", "tool_name": 5})", false, "invalid type: integer `5`"},
      {R"({"Event_name": "E"})", false, "missing field `event_name`"},
      {R"({"event_name": "E"} x)", false, "trailing characters"},
      {"{", false, "EOF"},
  };
  for (const auto& c : cases) {
    auto read = read_context(c.text);
    // This has to be an ASSERT: the branches below use the error or the value, and the wrong one
    // would be read if the outcome differed.
    ASSERT_EQ(read.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_NE(read.error().message().find(c.needle), std::string::npos)
          << c.text << ": " << read.error().message();
    } else if (*c.needle) {
      EXPECT_EQ(read->server_name, c.needle) << c.text;
    }
  }
}

TEST(HookRecords, ConfigAndResultReaders) {
  EXPECT_EQ(read_config("{}").value().timeout, std::nullopt);
  EXPECT_FALSE(read_config("{}").value().blocking);
  // Zero has to stay distinct from an absent timeout, which would become the default of five
  // seconds.
  EXPECT_EQ(read_config(R"({"timeout": 0})").value().timeout, 0u);
  EXPECT_EQ(read_config(R"({"timeout": null, "blocking": true})").value().timeout, std::nullopt);
  // Unlike the context, a config array may be short: [7] sets the timeout and leaves blocking at
  // its default.
  EXPECT_EQ(read_config("[7]").value().timeout, 7u);
  // Null is refused for "blocking" but accepted for "timeout", because just the latter is an
  // optional field. Negative, fractional and quoted numbers are not converted.
  for (const char* bad :
       {R"({"timeout": -1})", R"({"timeout": 2.5})", R"({"timeout": "5"})", R"({"blocking": null})",
        R"({"blocking": 1})", R"({"timeout": 1, "timeout": 2})", ""})
    EXPECT_FALSE(read_config(bad)) << bad;

  EXPECT_EQ(read_result("{}").value(), HookResult{});
  EXPECT_EQ(read_result(R"({"reason": null, "blocked": true})").value(),
            (HookResult{true, std::nullopt, std::nullopt}));
  // The values are taken by position, blocked and then reason; the missing third leaves the output
  // absent.
  EXPECT_EQ(read_result(R"([true, "r"])").value(), (HookResult{true, "r", std::nullopt}));
  EXPECT_FALSE(read_result(R"({"blocked": null})"));
}

// ---- the matchers ----

db::HookRecord hook_with(std::optional<std::string> type, std::optional<std::string> value,
                         int enabled = 1) {
  db::HookRecord h;
  h.name = "h";
  h.event_name = "PreToolUse";
  h.matcher_type = std::move(type);
  h.matcher_value = std::move(value);
  h.hook_type = "command";
  // The matcher and config tests that use this record do not run its command.
  h.hook_command = "true";
  h.enabled = enabled;
  return h;
}

TEST(HookMatchers, Table) {
  const HookContext bare{.event_name = "PreToolUse"};
  const HookContext call{.event_name = "PreToolUse",
                         .server_name = "fs",
                         .tool_name = "Bash",
                         .arguments = json{{"file_path", "/home/me/src/main.rs"}}};
  const HookContext by_path{.event_name = "PreToolUse", .arguments = json{{"path", "lib/src/x.c"}}};
  // "path" would match "src/" here, so the table can show that a "file_path" of the wrong type
  // does not fall back to it.
  const HookContext number_path{.event_name = "PreToolUse",
                                .arguments = json{{"file_path", 5}, {"path", "src/"}}};
  // The text "src/" is present, but in a list, where there is no key to look up.
  const HookContext list_args{.event_name = "PreToolUse", .arguments = json::array({"src/"})};
  using O = std::optional<std::string>;
  struct Case {
    O type, value;
    // A reference, so the contexts have to be declared before the table and outlive it.
    const HookContext& context;
    bool matches;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, bare, true},
      {"tool_name", std::nullopt, bare, true},  // no value: matches everything
      {std::nullopt, "x", bare, true},
      {"*", "anything", bare, true},
      {"**", "x", call, false},
      {"server_name", "fs", call, true},
      {"server_name", "FS", call, false},
      {"server_name", "*", call, true},
      {"server_name", "*", bare, false},  // "*" needs a server name
      {"tool_name", "Bash", call, true},
      {"tool_name", "*", bare, false},
      {"Tool_name", "Bash", call, false},
      {"file_path", "src/", call, true},
      {"file_path", "src/", by_path, true},
      {"file_path", "", by_path, true},
      {"file_path", "*.rs", call, false},  // a substring, not a pattern
      {"file_path", "*", call, true},
      {"file_path", "src/", number_path, false},  // "file_path" present but not text
      {"file_path", "src/", list_args, false},
      {"file_path", "*", bare, false},
      {"regex", ".*", call, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hook_matches(hook_with(c.type, c.value), c.context), c.matches)
        << c.type.value_or("(none)") << " / " << c.value.value_or("(none)");
  }
  EXPECT_FALSE(hook_matches(hook_with(std::nullopt, std::nullopt, 0), bare));
  // Any value other than 0 counts as enabled, not just 1.
  EXPECT_TRUE(hook_matches(hook_with(std::nullopt, std::nullopt, 2), bare));
}

TEST(HookMatchers, ConfigFallsBackToTheDefaultsAsAWhole) {
  auto h = hook_with(std::nullopt, std::nullopt);
  EXPECT_EQ(parse_hook_config(h).timeout, std::nullopt);
  h.hook_config = R"({"timeout": 3, "blocking": true})";
  EXPECT_TRUE(parse_hook_config(h).blocking);
  // The timeout is what fails to read, yet the blocking flag is lost with it.
  h.hook_config = R"({"timeout": 2.5, "blocking": true})";  // one bad value drops the blocking too
  EXPECT_FALSE(parse_hook_config(h).blocking);
  EXPECT_EQ(parse_hook_config(h).timeout, std::nullopt);
  h.hook_config = "";
  EXPECT_FALSE(parse_hook_config(h).blocking);
}

// ---- running hooks ----

class HookRuns : public orv::testing::CoreDbTest {
 protected:
  std::int64_t add(std::string name, std::string command,
                   std::optional<std::string> config = std::nullopt, std::int32_t priority = 0,
                   std::string event = "PreToolUse") {
    // The views handed to the insert refer to this function's own parameters, which live until it
    // returns. A failed insert is recorded as a test failure and gives the id 0.
    auto id = db_->insert_hook(
        {.name = name,
         .event_name = event,
         .hook_command = command,
         .hook_config = config ? std::optional<std::string_view>(*config) : std::nullopt,
         .priority = priority});
    EXPECT_TRUE(id) << id.error().chain();
    return id.value_or(0);
  }
  HookResult run(std::string_view event = "PreToolUse", const HookContext* context = nullptr) {
    const HookContext fallback{
        .event_name = std::string(event), .server_name = "srv", .tool_name = "tool"};
    // Each call builds a new engine with an empty cache, so rows changed by direct SQL between two
    // calls are seen at once. Tests about the cache keep an engine of their own instead.
    auto engine = HookEngine::new_(db_);
    return run_hooks(*engine, event, context ? *context : fallback);
  }
  std::string file(std::string_view name) const { return (dir_.path() / name).string(); }
};

TEST_F(HookRuns, NothingToRunStartsNothing) {
  EXPECT_EQ(run(), HookResult{});
  // run() supplies "srv" as the server name, so this matcher does not fit; the hook added next
  // fits but belongs to another event.
  auto other = db_->insert_hook({.name = "other-server",
                                 .event_name = "PreToolUse",
                                 .matcher_type = "server_name",
                                 .matcher_value = "not-srv",
                                 .hook_command = "touch " + file("ran")});
  ASSERT_TRUE(other);
  add("other-event", "touch " + file("ran"), std::nullopt, 0, "PostToolUse");
  EXPECT_EQ(run(), HookResult{});
  // The result alone could not show this, because touch prints nothing and succeeds: the missing
  // file is the proof that neither command ran.
  EXPECT_FALSE(std::filesystem::exists(file("ran")));
}

TEST_F(HookRuns, OutputsAreJoinedUntrimmedInPriorityOrder) {
  // Added in the reverse of their priorities, so running in order of insertion would put "b"
  // first.
  add("second", "printf 'b\\n'", std::nullopt, 5);
  add("first", "printf 'a\\n'", std::nullopt, -1);
  // Of the two line breaks after "a", one was printed by the hook and the other is the separator.
  EXPECT_EQ(run(), (HookResult{false, std::nullopt, "a\n\nb\n"}));
}

TEST_F(HookRuns, TheHookReadsTheContextWithoutOrvsTokens) {
  orv::testing::EnvGuard env;
  env.set("ORV_TOKEN", "secret-1");
  env.set("QO_TOKEN", "secret-2");
  env.set("HOOK_SEEN", "kept");
  // The form ${NAME-none} gives "none" only for an unset variable, so a token left as empty text
  // would fail the test. cat has to reach the end of its input before printf runs, so the test
  // also needs the hook's standard input to be closed after the context.
  add("echo", "cat; printf ' %s %s %s' \"${ORV_TOKEN-none}\" \"${QO_TOKEN-none}\" \"$HOOK_SEEN\"");
  const HookContext context{
      .event_name = "PreToolUse", .tool_name = "t", .arguments = json{{"k", "v"}}};
  EXPECT_EQ(run("PreToolUse", &context).output,
            R"({"event_name":"PreToolUse","tool_name":"t","arguments":{"k":"v"}} none none kept)");
}

TEST_F(HookRuns, AnswersOfOneHook) {
  struct Case {
    const char* command;
    HookResult expected;
  };
  // The rows follow the order of precedence in read_answer: a JSON object decides first, even
  // against exit code 1 or text on standard error; then a failing exit blocks, with standard error
  // as the reason if there is any, else the exit code. A shell that kills itself has no code,
  // hence "None". Plain output keeps the line break that echo adds.
  const Case cases[] = {
      {R"(echo '{"blocked": true}')", {true, std::nullopt, std::nullopt}},
      {R"(echo '{"blocked": false, "output": "o"}'; exit 1)", {false, std::nullopt, "o"}},
      {R"(echo '{"blocked": true, "reason": "r", "other": 1}'; echo err >&2)",
       {true, "r", std::nullopt}},
      {"exit 3", {true, "exit code Some(3)", std::nullopt}},
      {"printf out; printf 'no way' >&2; exit 2", {true, "no way", "out"}},
      {"kill -9 $$", {true, "exit code None", std::nullopt}},
      // Not a HookResult answer: read as plain output.
      {R"(echo '{"blocked": null}')", {false, std::nullopt, "{\"blocked\": null}\n"}},
      {R"(echo '{"blocked": true} more')", {false, std::nullopt, "{\"blocked\": true} more\n"}},
      {R"(echo '[true, "r"]')", {false, std::nullopt, "[true, \"r\"]\n"}},
      {R"(echo '{"blocked": true, "blocked": true}')",
       {false, std::nullopt, "{\"blocked\": true, \"blocked\": true}\n"}},
      {R"(printf '\377ok')", {false, std::nullopt, "\xEF\xBF\xBDok"}},
      {"true", {}},
  };
  for (const auto& c : cases) {
    // Clears the hook of the row before, which would otherwise run first and mix its answer in.
    exec(*db_, "DELETE FROM hooks");
    add("one", c.command);
    EXPECT_EQ(run(), c.expected) << c.command;
  }
}

TEST_F(HookRuns, ABlockingAnswerStopsTheLaterHooks) {
  add("a", "printf 'a'", std::nullopt, 0);
  // Blocks without a reason but with an output, so the result shows both that the reason stays
  // absent and that the blocking hook's text is joined after "a".
  add("stop", R"(printf '{"blocked":true,"output":"s"}')", std::nullopt, 1);
  add("later", "touch " + file("later"), std::nullopt, 2);
  EXPECT_EQ(run(), (HookResult{true, std::nullopt, "a\ns"}));
  // The later hook prints nothing, so the file is what would give it away.
  EXPECT_FALSE(std::filesystem::exists(file("later")));
}

TEST_F(HookRuns, UnsupportedTypesAreSkipped) {
  // Direct SQL, because add() has no parameter for the hook type. The command exits with 1, so
  // running it would block, and the unblocked "x" below shows it was skipped.
  exec(*db_,
       "INSERT INTO hooks (name, event_name, hook_type, hook_command) VALUES ('py', 'PreToolUse', "
       "'script', 'exit 1')");
  add("after", "printf x");
  CaptureStderr();
  const HookResult result = run();
  EXPECT_EQ(GetCapturedStderr(), "[hook_engine] unsupported hook type 'script' for hook 'py'\n");
  EXPECT_EQ(result, (HookResult{false, std::nullopt, "x"}));
}

bool process_gone(pid_t pid) {
  // Polls for up to 250 times 20 ms, about five seconds, since a killed process can take a moment
  // to disappear. An ended process keeps its /proc entry until it is reaped, so this waits for
  // that too.
  for (int i = 0; i < 250; ++i) {
    if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST_F(HookRuns, AHookPastItsLimitIsEndedWithWhatItStarted) {
  // The shell and the sleep it started record their pids, then outlast the limit.
  const std::string slow =
      "echo $$ > " + file("sh.pid") + "; sleep 30 & echo $! > " + file("sleep.pid") + "; wait";
  // The limit of 2 seconds leaves the shell time to write both pid files, and is far below the 30
  // seconds of the sleep.
  const std::int64_t id = add("slow", slow, R"({"timeout": 2})", 0);
  add("next", "printf next", std::nullopt, 1);

  CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  const HookResult passed = run();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(GetCapturedStderr(), "[hook_engine] hook 'slow' error: timed out after 2s\n");
  // The timed-out hook does not block, so the next one still runs and its output is the only one.
  EXPECT_EQ(passed, (HookResult{false, std::nullopt, "next"}));
  // The lower bound shows that the hook was given its full limit. The upper bound is half the
  // length of the sleep, so passing it shows the hook was ended and not waited for.
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 15s);
  for (const char* name : {"sh.pid", "sleep.pid"}) {
    std::ifstream in(file(name));
    pid_t pid = 0;
    // Without a pid the check below would pass for nothing: pid stays 0, and /proc/0 does not
    // exist.
    ASSERT_TRUE(in >> pid) << name;
    EXPECT_TRUE(process_gone(pid)) << name << " " << pid << " outlived its hook";
  }

  // The same slow hook, now blocking. It has the lower priority number, so the run ends before
  // "next" can add its output.
  exec(*db_, "UPDATE hooks SET hook_config = '{\"timeout\": 2, \"blocking\": true}' WHERE id = " +
                 std::to_string(id));
  CaptureStderr();
  EXPECT_EQ(run(), (HookResult{true, "hook 'slow' failed: timed out after 2s", std::nullopt}));
  // Ends the capture that began above; the text was already checked in the first half.
  GetCapturedStderr();
}

TEST_F(HookRuns, ALimitOfZeroTimesOutAHookStillRunning) {
  // The sleep makes sure the hook is still running when a limit of zero is applied.
  add("zero", "sleep 5", R"({"timeout": 0, "blocking": true})");
  CaptureStderr();
  EXPECT_EQ(run(), (HookResult{true, "hook 'zero' failed: timed out after 0s", std::nullopt}));
  GetCapturedStderr();
}

TEST_F(HookRuns, AShellThatCannotStartBlocksOnlyABlockingHook) {
  // The soft hook has to come first: the run getting past it to the hard one is what shows that
  // its failure did not block.
  add("soft", "true", R"({"blocking": false})", 0);
  add("hard", "true", R"({"blocking": true})", 1);
  // Set after the hooks are stored and before they run, so that "sh" cannot be found on the path.
  orv::testing::ScopedEnv no_shell("PATH", "/nonexistent");
  CaptureStderr();
  const HookResult result = run();
  const std::string err = GetCapturedStderr();
  EXPECT_TRUE(result.blocked);
  EXPECT_TRUE(result.reason && result.reason->starts_with("hook 'hard' failed: spawn failed: "))
      << *result.reason;
  EXPECT_NE(err.find("[hook_engine] hook 'soft' error: spawn failed: "), std::string::npos) << err;
}

TEST_F(HookRuns, AnUnreadableHookRowRunsNothing) {
  // A priority holding text makes the row unreadable, and with it the load of the whole list. The
  // command would block if it ran, so an empty result shows that it did not.
  exec(*db_,
       "INSERT INTO hooks (name, event_name, hook_command, priority) VALUES ('bad', 'PreToolUse', "
       "'exit 1', 'high')");
  CaptureStderr();
  EXPECT_EQ(run(), HookResult{});
  const std::string err = GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[hook_engine] failed to load hooks for PreToolUse: ")) << err;
}

// ---- what the engine sees of changes ----

TEST_F(HookRuns, ChangesOfThisProcessAreSeenAtTheNextRun) {
  // One engine for the whole test, so that its cache could hide a change if the counter did not
  // reveal it.
  auto engine = HookEngine::new_(db_);
  const HookContext context{.event_name = "PreToolUse"};
  const std::int64_t id = add("one", "printf 1");
  EXPECT_EQ(run_hooks(*engine, "PreToolUse", context).output, "1");
  const std::uint64_t before = HOOKS_GENERATION.load();
  ASSERT_TRUE(db_->set_hook_enabled(id, false));
  // The switch moves the counter by exactly one, and that is what makes the engine drop the list
  // it loaded for the run above.
  EXPECT_EQ(HOOKS_GENERATION.load(), before + 1);
  EXPECT_EQ(run_hooks(*engine, "PreToolUse", context), HookResult{});
  ASSERT_TRUE(db_->set_hook_enabled(id, true));
  EXPECT_EQ(run_hooks(*engine, "PreToolUse", context).output, "1");
}

// Changes made behind the counter's back (as another process makes them)
// wait for the cache to age; the clock is the test's.
TEST_F(HookRuns, ChangesOfOtherProcessesAreSeenOnceTheCacheIsFiveSecondsOld) {
  // Shared between the test and the lambda the engine keeps, so adding to it here moves the
  // engine's time.
  auto now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  auto engine = HookEngine::with_clock(db_, [now] { return *now; });
  const HookContext pre{.event_name = "PreToolUse"};
  const HookContext post{.event_name = "PostToolUse"};
  // These two runs cache an empty list for each event; an empty list is a cache entry like any
  // other.
  EXPECT_EQ(run_hooks(*engine, "PreToolUse", pre), HookResult{});
  EXPECT_EQ(run_hooks(*engine, "PostToolUse", post), HookResult{});

  // Direct SQL leaves the counter alone, so age is the only thing that can bring these rows in.
  exec(*db_,
       "INSERT INTO hooks (name, event_name, hook_command) VALUES ('pre', 'PreToolUse', 'printf "
       "pre'),"
       " ('post', 'PostToolUse', 'printf post')");
  *now += 4999ms;
  // One millisecond short of the limit, so the cached empty list is still served.
  EXPECT_EQ(run_hooks(*engine, "PreToolUse", pre), HookResult{});
  *now += 1ms;
  // Now exactly five seconds old. The engine compares with "less than", so the list is no longer
  // fresh and is loaded again.
  EXPECT_EQ(run_hooks(*engine, "PreToolUse", pre).output, "pre");
  // That load renewed the one load time, so the PostToolUse entry is fresh again.
  EXPECT_EQ(run_hooks(*engine, "PostToolUse", post), HookResult{});
  *now += 5s;
  // Five seconds after the PreToolUse load, the old PostToolUse list has aged as well and the
  // second hook is found.
  EXPECT_EQ(run_hooks(*engine, "PostToolUse", post).output, "post");
}

}  // namespace
}  // namespace orv::hook_engine
