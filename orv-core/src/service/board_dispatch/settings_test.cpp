// The dispatcher's switches, daily start counter, model choice and the
// worker-log tail check.
#include "board_dispatch/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/board_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::board::dispatcher {
namespace {

using testing::EnvGuard;

// Checks the environment switches, the daily counter and the log-tail test through their public
// functions, mostly with tables of inputs and expected answers. The switch tests set variables
// through an EnvGuard, where a null value means unset, and then call the function, which reads the
// environment anew. The counter tests work on a BoardStore and also look at the stored row
// directly. The log tests write real files into a temporary folder, so the byte window and the
// line limit are exercised together.
struct SwitchCase {
  const char* value;  // nullptr: unset
  bool expected;
};

TEST(DispatcherSwitches, PauseTakesOnlyTheFourExactWords) {
  // Naming the type in the first element is enough for the list's type to be deduced; the later
  // braces convert to it.
  for (const SwitchCase& c : {SwitchCase{"1", true}, {"true", true}, {"TRUE", true}, {"True", true},
                              {" 1", false}, {"yes", false}, {"TrUe", false}, {"", false}, {nullptr, false}}) {
    EnvGuard env;
    env.set("ORV_BOARD_PAUSE", c.value);
    EXPECT_EQ(is_paused(), c.expected) << (c.value ? c.value : "<unset>");
  }
}

TEST(DispatcherSwitches, RealSpawnIsTrimmedLowerCasedAndOffOnTheBrandStack) {
  struct Case {
    const char* real;
    const char* stack;
    bool expected;
  };
  // " brand " switches spawning off although the spawn value is "yes", while "Brand" does not: the
  // stack name is trimmed but its case is kept. The spawn word itself is accepted in any case.
  for (const Case& c : {Case{" Yes ", nullptr, true}, {"1", nullptr, true}, {"ON", nullptr, true},
                        {"true", nullptr, true}, {"0", nullptr, false}, {"enabled", nullptr, false},
                        {nullptr, nullptr, false}, {"yes", " brand ", false}, {"yes", "Brand", true},
                        {"yes", "other", true}}) {
    EnvGuard env;
    env.set("ORV_BOARD_REAL_SPAWN", c.real);
    env.set("ORV_STACK", c.stack);
    EXPECT_EQ(real_spawn_enabled(), c.expected)
        << (c.real ? c.real : "<unset>") << " / " << (c.stack ? c.stack : "<unset>");
  }
}

TEST(DispatcherSwitches, PlaceholderSpawnIsOneAfterTrimming) {
  // "true" and "yes" are refused here although real_spawn_enabled accepts them; the two switches
  // do not share a word list.
  for (const SwitchCase& c :
       {SwitchCase{" 1 ", true}, {"1", true}, {"true", false}, {"yes", false}, {nullptr, false}}) {
    EnvGuard env;
    env.set("ORV_BOARD_PLACEHOLDER_SPAWN", c.value);
    EXPECT_EQ(placeholder_spawn_enabled(), c.expected) << (c.value ? c.value : "<unset>");
  }
}

TEST(DispatcherSwitches, MaxSpawnsPerDayIsAStrictUnsigned32BitNumber) {
  struct Case {
    const char* value;
    std::uint32_t expected;
  };
  // 4294967295 is the largest value taken, and one more falls back to 10 rather than wrapping to
  // 0. The "0" case shows that zero is kept as a real limit and not mistaken for unset.
  for (const Case& c : {Case{"+5", 5}, {" 5", 10}, {"5 ", 10}, {"0", 0}, {"4294967295", 4294967295u},
                        {"4294967296", 10}, {"-1", 10}, {"", 10}, {"ten", 10}, {nullptr, 10}}) {
    EnvGuard env;
    env.set("ORV_BOARD_MAX_SPAWNS_PER_DAY", c.value);
    EXPECT_EQ(max_spawns_per_day(), c.expected) << (c.value ? c.value : "<unset>");
  }
}

TEST(DispatcherSwitches, BackendNamesAreLowerCasedButNotTrimmed) {
  struct Case {
    const char* value;
    bool gateway;
  };
  // The automatic choice looks for the program; CLAUDE_BIN names one that
  // is not there, so it falls to the gateway with its message.
  EnvGuard env;
  env.set("CLAUDE_BIN", "/nonexistent/orv-test/claude");
  // These names decide without looking for the program, so nothing may be printed even though
  // CLAUDE_BIN points nowhere.
  for (const Case& c : {Case{"Gateway", true}, {"gateway", true}, {"CLAUDE-CLI", false}, {"claude_cli", false},
                        {"claude-cli", false}}) {
    env.set("ORV_BOARD_BACKEND", c.value);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(use_gateway(), c.gateway) << c.value;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.value;
  }
  // " gateway" with its leading space is not the explicit name, yet the answer is also true, so
  // only the printed message tells the two paths apart. The cast is needed because a bare nullptr
  // has a type of its own and the list's type could not be deduced.
  for (const char* automatic : {" gateway", "auto", "", static_cast<const char*>(nullptr)}) {
    env.set("ORV_BOARD_BACKEND", automatic);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(use_gateway()) << (automatic ? automatic : "<unset>");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[board.dispatcher] claude CLI not found (tried '/nonexistent/orv-test/claude'), using gateway "
              "backend\n");
  }
}

TEST(DispatcherSwitches, AutomaticBackendStaysLocalWhenTheProgramIsThere) {
  testing::TempDir dir;
  const auto program = dir.path() / "claude";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // use_gateway looks for it.
  std::ofstream(program) << "#!/bin/sh\n";
  EnvGuard env;
  env.set("CLAUDE_BIN", program.c_str());
  env.set("ORV_BOARD_BACKEND", nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(use_gateway());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(DispatcherSwitches, WorkerModelPrefersTheOverrideThenTheVariable) {
  struct Case {
    std::optional<std::string> override_model;
    const char* variable;
    std::string expected;
  };
  // The empty override expects an empty model, not the variable's. " haiku " keeps its spaces
  // because trimming only decides whether the variable counts as set, as the blank "  " case
  // shows.
  for (const Case& c : {Case{"opus", "haiku", "opus"}, {"", "haiku", ""}, {std::nullopt, "  ", "sonnet"},
                        {std::nullopt, " haiku ", " haiku "}, {std::nullopt, nullptr, "sonnet"}}) {
    EnvGuard env;
    env.set("ORV_BOARD_WORKER_MODEL", c.variable);
    Task task;
    task.model_override = c.override_model;
    EXPECT_EQ(worker_model(task), c.expected) << (c.variable ? c.variable : "<unset>");
  }
}

TEST(DispatcherSwitches, GatewaySettingsKeepTheirDefaultsForInvalidValues) {
  EnvGuard env;
  env.set("ORV_GATEWAY_SCHEDULER_SECRET", nullptr);
  // The three values fail in different ways: a leading space, one above the 32-bit range, and no
  // digits at all.
  env.set("ORV_BOARD_MAX_TOKENS", " 100");
  env.set("ORV_BOARD_MAX_TOOL_ROUNDS", "4294967296");
  env.set("ORV_BOARD_GATEWAY_ACK_TIMEOUT", "x");
  GatewaySettings s = gateway_settings();
  EXPECT_EQ(s.secret, "");
  EXPECT_EQ(s.max_tokens, 8192u);
  EXPECT_EQ(s.max_tool_rounds, 20u);
  EXPECT_EQ(s.ack_timeout_secs, 30u);
  env.set("ORV_GATEWAY_SCHEDULER_SECRET", "s3");
  env.set("ORV_BOARD_MAX_TOKENS", "+100");
  env.set("ORV_BOARD_MAX_TOOL_ROUNDS", "0");
  // The number refused above for the tool rounds is accepted here, since the timeout is a 64-bit
  // value.
  env.set("ORV_BOARD_GATEWAY_ACK_TIMEOUT", "4294967296");
  // The struct is a snapshot, so it has to be read again to see the changed variables.
  s = gateway_settings();
  EXPECT_EQ(s.secret, "s3");
  EXPECT_EQ(s.max_tokens, 100u);
  EXPECT_EQ(s.max_tool_rounds, 0u);
  EXPECT_EQ(s.ack_timeout_secs, 4294967296u);
}

TEST(DailySpawnCounter, KeyIsTheUtcDate) {
  using namespace std::chrono;
  const sys_days day = year{2026} / May / 14;
  EXPECT_EQ(spawn_counter_key(day + hours(23) + minutes(59) + seconds(59)), "spawns_2026-05-14");
  // Together with the case above this pins the change of day to a single second: 23:59:59 still
  // belongs to the 14th, and 24 hours after midnight is the 15th.
  EXPECT_EQ(spawn_counter_key(day + hours(24)), "spawns_2026-05-15");
  // A one-digit month and day show the padding with zeros.
  EXPECT_EQ(spawn_counter_key(sys_days{year{2027} / January / 2}), "spawns_2027-01-02");
}

TEST(DailySpawnCounter, CountsTodayAndRestartsFromJunk) {
  testing::BoardStore store;
  auto today = spawns_today(store.db());
  ASSERT_TRUE(today) << today.error().chain();
  EXPECT_EQ(*today, 0u);
  // A store error would become 0 here, which differs from the expected count and so fails the
  // test.
  EXPECT_EQ(record_spawn_today(store.db()).value_or(0), 1u);
  EXPECT_EQ(record_spawn_today(store.db()).value_or(0), 2u);
  // Reads the row itself, to show that the count is kept as decimal text under today's key.
  EXPECT_EQ(store.one("SELECT value FROM board_metadata WHERE key = '" + spawn_counter_key() + "'"), "2");

  // Yesterday's row is never read.
  const auto yesterday = spawn_counter_key(std::chrono::system_clock::now() - std::chrono::hours(24));
  ASSERT_TRUE(store.db().set_metadata(yesterday, "9"));
  // The substitute is 99 because 0 is a legal count and would hide a store error where 0 is
  // expected, as it is further down.
  EXPECT_EQ(spawns_today(store.db()).value_or(99), 2u);

  // Text that is no number reads as 0, so the next recorded start replaces it with 1.
  ASSERT_TRUE(store.db().set_metadata(spawn_counter_key(), "lots"));
  EXPECT_EQ(spawns_today(store.db()).value_or(99), 0u);
  EXPECT_EQ(record_spawn_today(store.db()).value_or(0), 1u);
  EXPECT_EQ(store.one("SELECT value FROM board_metadata WHERE key = '" + spawn_counter_key() + "'"), "1");
}

TEST(DailySpawnCounter, StoreErrorsReachTheCaller) {
  testing::BoardStore store;
  // Without the table the read fails, and the recording has to pass that error on rather than
  // start again from 0.
  store.exec("DROP TABLE board_metadata");
  EXPECT_FALSE(spawns_today(store.db()));
  EXPECT_FALSE(record_spawn_today(store.db()));
}

// Carries no line feed, so each case can choose how its line ends.
std::string result_line() { return R"({"type":"result","subtype":"success","result":"ok"})"; }

// Each line ends in a line feed, so lines(19) after a result line makes that line the 20th from
// the end.
std::string lines(int count, const std::string& line = R"({"type":"assistant","message":{}})") {
  std::string out;
  for (int i = 0; i < count; ++i) out += line + "\n";
  return out;
}

TEST(WorkerExitedCleanly, LooksAtTheLastTwentyLinesOfTheLastFourKilobytes) {
  struct Case {
    const char* name;
    std::string text;
    bool clean;
  };
  const std::string filler(100, 'x');
  // The limits are tested apart. Twenty filler lines take 680 bytes, far inside the window, so
  // only the line count rejects the 21st line. The 4096 filler bytes and their line feed form one
  // line, so only the byte window rejects the result before them.
  for (const Case& c : {
           Case{"result last", lines(3) + result_line() + "\n", true},
           Case{"result last, no final line feed", lines(3) + result_line(), true},
           Case{"result with CRLF", lines(2) + result_line() + "\r\n", true},
           Case{"result 20th line from the end", result_line() + "\n" + lines(19), true},
           Case{"result 21st line from the end", result_line() + "\n" + lines(20), false},
           Case{"result before the window", result_line() + "\n" + std::string(4096, 'y') + "\n", false},
           Case{"spaced marker", lines(1) + R"({"type": "result"})" + "\n", false},
           Case{"no result", lines(5), false},
           Case{"invalid UTF-8 around it", "\xff\xfe" + result_line() + "\xc3\n", true},
       }) {
    // A new folder for each case keeps one case's log from being read by the next.
    testing::TempDir dir;
    const auto log = dir.path() / "t.log";
    std::ofstream(log, std::ios::binary) << c.text;
    EXPECT_EQ(worker_exited_cleanly(log), c.clean) << c.name;
  }
}

TEST(WorkerExitedCleanly, MissingOrEmptyLogIsNoCleanExit) {
  testing::TempDir dir;
  EXPECT_FALSE(worker_exited_cleanly(dir.path() / "missing.log"));
  std::ofstream(dir.path() / "empty.log");
  EXPECT_FALSE(worker_exited_cleanly(dir.path() / "empty.log"));
  // A path that exists but is no regular file must give false, not an exception.
  EXPECT_FALSE(worker_exited_cleanly(dir.path()));  // a folder
}

}  // namespace
}  // namespace orv::board::dispatcher
