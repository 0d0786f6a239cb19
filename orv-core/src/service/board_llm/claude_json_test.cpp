// The one-shot Claude call: the fence rule, the settings, the answer
// readers, and real runs of the Claude stand-in (its command line, folder,
// environment, exit and envelope errors, the time limit).
#include "board_llm/claude_json.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "board_llm/plan.h"
#include "board_llm/specify.h"
#include "support/claude_standin.h"
#include "support/scoped_env.h"

namespace orv::board {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ClaudeStandin;
using testing::EnvGuard;
namespace claude = testing::claude;

TEST(StripJsonFence, TakesOffOnlyAFenceAroundTheWholeAnswer) {
  struct Case {
    std::string answer;
    std::string stripped;
  };
  // Repeated openers and markers all go, but the opener is case-sensitive: from "```JSON" only the
  // backquotes are removed and "JSON" stays. An answer that merely contains or ends with a fence
  // keeps it. The no-break and em spaces show that trimming covers Unicode white space.
  const std::vector<Case> cases = {
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"\n\n  ```json\n\n[1]\n\n```\n\n", "[1]"},
      {"```\n[1]\n```", "[1]"},
      {"```json```json[1]``````", "[1]"},
      {"Here it is:\n```json\n[1]\n```", "Here it is:\n```json\n[1]\n```"},
      {"[1]```", "[1]```"},
      {"```JSON\n[1]\n```", "JSON\n[1]"},
      {" \t\n ", ""},
      {"``````", ""},
      {"\u00a0[1]\u2003", "[1]"},
      {"``", "``"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_json_fence(c.answer), c.stripped) << c.answer;
}

TEST(LlmSettings, ReadTheEnvironmentOnEveryCall) {
  EnvGuard env;
  struct Switch {
    const char* value;
    bool on;
  };
  // Surrounding spaces are not trimmed here, so "true " is off, unlike the timeout below, where "
  // 12 " reads as 12. The rows share one process, so a value cached from the first call would fail
  // the later ones.
  for (const Switch s : {Switch{"1", true},
                         {"true", true},
                         {"TRUE", true},
                         {"tRuE", true},
                         {"yes", false},
                         {"on", false},
                         {" true", false},
                         {"true ", false},
                         {"0", false},
                         {"", false},
                         {nullptr, false}}) {
    env.set("ORV_BOARD_USE_API_KEY", s.value);
    EXPECT_EQ(llm_use_api_key(), s.on) << (s.value ? s.value : "(unset)");
  }

  env.set("ORV_BOARD_LLM_MODEL", nullptr);
  EXPECT_EQ(llm_model(), "claude-haiku-4-5-20251001");
  // Set but empty is not the same as unset: the empty model name is passed on, not replaced by the
  // default.
  env.set("ORV_BOARD_LLM_MODEL", "");
  EXPECT_EQ(llm_model(), "");
  env.set("ORV_BOARD_LLM_MODEL", "claude-opus-x");
  EXPECT_EQ(llm_model(), "claude-opus-x");

  struct Timeout {
    const char* value;
    long long secs;
  };
  // Zero, a negative number, text and an empty value all fall back to 300 instead of failing.
  for (const Timeout t : {Timeout{nullptr, 300},
                          {"7", 7},
                          {" 12 ", 12},
                          {"0", 300},
                          {"-5", 300},
                          {"abc", 300},
                          {"", 300}}) {
    env.set("ORV_BOARD_LLM_TIMEOUT_SECS", t.value);
    EXPECT_EQ(llm_timeout().count(), t.secs) << (t.value ? t.value : "(unset)");
  }
}

TEST(ReadAnswer, PlanTasksTakeDefaultsOnlyForAbsentMembers) {
  // The first task leaves out the optional members and has an unknown one, which is ignored. 500
  // and -3 show that priorities are kept as written, without clamping. Null is accepted for the
  // assignee and reads as none.
  auto tasks = read_answer<std::vector<plan::PlanTask>>(
      R"([{"title":"a","body":"b","extra":{"x":1}},
          {"title":"c","body":"d","deps_on_index":[0],"suggested_assignee":"ops","priority":500},
          {"title":"e","body":"f","suggested_assignee":null,"priority":-3}])");
  ASSERT_TRUE(tasks) << tasks.error().chain();
  ASSERT_EQ(tasks->size(), 3u);
  EXPECT_EQ((*tasks)[0].priority, 50);
  EXPECT_TRUE((*tasks)[0].deps_on_index.empty());
  EXPECT_FALSE((*tasks)[0].suggested_assignee);
  EXPECT_EQ((*tasks)[1].deps_on_index, std::vector<std::uint64_t>{0});
  EXPECT_EQ((*tasks)[1].suggested_assignee, "ops");
  EXPECT_EQ((*tasks)[1].priority, 500);
  EXPECT_EQ((*tasks)[2].priority, -3);
  EXPECT_FALSE((*tasks)[2].suggested_assignee);
}

TEST(ReadAnswer, UnreadableAnswersNameTheirFirst200Characters) {
  // Null is refused for priority and deps_on_index, which may be absent but not null. A fraction,
  // a negative index, a member given twice, an array in place of a task and a bare task without
  // the outer array are refused too.
  const std::vector<std::string> unreadable = {
      R"([{"title":"a"}])",
      R"([{"body":"b"}])",
      R"([{"title":"a","body":"b","priority":null}])",
      R"([{"title":"a","body":"b","priority":2.5}])",
      R"([{"title":"a","body":"b","deps_on_index":null}])",
      R"([{"title":"a","body":"b","deps_on_index":[-1]}])",
      R"([{"title":"a","title":"b","body":"c"}])",
      R"([["a","b"]])",
      R"({"title":"a","body":"b"})",
      "",
      "Sure! Here is the plan:\n```json\n[]\n```",
  };
  for (const std::string& answer : unreadable) {
    auto tasks = read_answer<std::vector<plan::PlanTask>>(answer);
    ASSERT_FALSE(tasks) << answer;
    EXPECT_EQ(tasks.error().message(),
              "parse JSON from claude response (first 200 chars: " + answer + ")");
    // Exactly one cause lies under the message: the parser's own reason.
    EXPECT_EQ(tasks.error().causes().size(), 1u) << answer;
  }

  // 1 + 150 + 100 = 251 characters, so the cut at 200 keeps the "x", all 150 "a" and 49 "b".
  const std::string long_answer = "x" + std::string(150, 'a') + std::string(100, 'b');
  auto cut = read_answer<specify::SpecifyOutput>(long_answer);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "parse JSON from claude response (first 200 chars: " +
                                       long_answer.substr(0, 200) + ")");
}

TEST(ReadAnswer, SpecifyOutputOptionalMembers) {
  auto full = read_answer<specify::SpecifyOutput>(
      R"({"title":"T","body":"B","suggested_assignee":"ops","estimated_runtime_seconds":900,
          "blocked_if_missing":["a key"]})");
  ASSERT_TRUE(full) << full.error().chain();
  EXPECT_EQ(full->suggested_assignee, "ops");
  EXPECT_EQ(full->estimated_runtime_seconds, 900);
  EXPECT_EQ(full->blocked_if_missing, std::vector<std::string>{"a key"});

  // For these three members null means the same as absent, unlike a plan task's priority.
  auto nulls = read_answer<specify::SpecifyOutput>(
      R"({"title":"T","body":"B","suggested_assignee":null,"estimated_runtime_seconds":null,
          "blocked_if_missing":null})");
  ASSERT_TRUE(nulls) << nulls.error().chain();
  EXPECT_FALSE(nulls->suggested_assignee);
  EXPECT_FALSE(nulls->estimated_runtime_seconds);
  EXPECT_FALSE(nulls->blocked_if_missing);

  // In turn: a missing title, a body given twice, and an array where an object is needed.
  for (std::string answer :
       {R"({"body":"B"})", R"({"title":"T","body":"B","body":"C"})", R"(["T","B"])"})
    EXPECT_FALSE(read_answer<specify::SpecifyOutput>(answer)) << answer;
}

// Real runs of the stand-in named by CLAUDE_BIN.
class ClaudeAnswer : public ::testing::Test {
 protected:
  // Unsets the three settings so that values in the developer's own environment cannot change the
  // expected arguments or limits.
  void SetUp() override {
    env.set("CLAUDE_BIN", claude.program().c_str());
    for (const char* name :
         {"ORV_BOARD_LLM_MODEL", "ORV_BOARD_USE_API_KEY", "ORV_BOARD_LLM_TIMEOUT_SECS"})
      env.set(name, nullptr);
  }
  // Also shows that one call starts the program once. It returns a value, so it can only use
  // EXPECT, and it hands back an empty object when nothing was recorded.
  json only_record() {
    auto records = claude.records("oneshot");
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? json::object() : records.back();
  }
  ClaudeStandin claude;
  EnvGuard env;
};

TEST_F(ClaudeAnswer, RunsInAFreshPrivateFolderWithPermissionChecksAndWithoutSecrets) {
  // Both secrets are set in this process first; otherwise their absence from the child would prove
  // nothing.
  env.set("ANTHROPIC_API_KEY", "sk-test");
  env.set("ORV_TOKEN", "orv-secret");
  env.set("ORV_BOARD_LLM_TIMEOUT_SECS", "20");
  claude.plan({{"oneshot", claude::answer("```json\n[1]\n```")}});

  auto answer = claude_answer("the prompt\nline two");
  ASSERT_TRUE(answer) << answer.error().chain();
  EXPECT_EQ(*answer, "[1]");

  const json r = only_record();
  // The complete list is compared, so an added flag, such as one that skips permission checks,
  // would fail here.
  EXPECT_EQ(r["args"],
            json({"-p", "--model", "claude-haiku-4-5-20251001", "--output-format", "json"}));
  EXPECT_EQ(r["stdin"], "the prompt\nline two");
  EXPECT_FALSE(r["env"].contains("ANTHROPIC_API_KEY"));
  EXPECT_FALSE(r["env"].contains("ORV_TOKEN"));
  const fs::path cwd = r["cwd"].get<std::string>();
  EXPECT_NE(cwd, fs::current_path());
  // The path comes from the child's own record, so this is the folder it really ran in, gone by
  // the time the call returns.
  EXPECT_FALSE(fs::exists(cwd)) << cwd;
}

TEST_F(ClaudeAnswer, ApiKeySwitchAndEmptyModelReachTheChild) {
  env.set("ANTHROPIC_API_KEY", "sk-test");
  env.set("ORV_BOARD_USE_API_KEY", "TRUE");
  env.set("ORV_BOARD_LLM_MODEL", "");
  claude.plan({{"oneshot", claude::answer("{}")}});
  ASSERT_TRUE(claude_answer("p"));
  const json r = only_record();
  EXPECT_EQ(r["env"].value("ANTHROPIC_API_KEY", ""), "sk-test");
  // The empty model stays as an argument of its own; dropping it would make "--model" take
  // "--output-format" as its value.
  EXPECT_EQ(r["args"], json({"-p", "--model", "", "--output-format", "json"}));
}

TEST_F(ClaudeAnswer, FailuresOfTheRunAndOfTheEnvelope) {
  // "é" is two bytes in UTF-8: 1000 of them count as 2000 bytes in the error, while the excerpt
  // shows 400 characters, which are 800 bytes.
  std::string wide_err;
  for (int i = 0; i < 1000; ++i) wide_err += "é";
  std::string shown_err;
  for (int i = 0; i < 400; ++i) shown_err += "é";
  struct Case {
    json action;
    std::string error;
  };
  // The refusals exit with a code and are reported by it; the raw outputs are judged by their
  // envelope. Broken JSON and trailing text fail in the parser, while valid JSON without a text
  // "result" gets the other message.
  const std::vector<Case> cases = {
      {claude::refuse("", 1), "claude -p exited exit code: 1 (stderr 0 bytes: , stdout 0 bytes: )"},
      {claude::refuse("boom", 3),
       "claude -p exited exit code: 3 (stderr 4 bytes: boom, stdout 0 bytes: )"},
      {claude::refuse(wide_err, 1),
       "claude -p exited exit code: 1 (stderr 2000 bytes: " + shown_err + ", stdout 0 bytes: )"},
      {claude::raw("not json"), "parse claude -p envelope"},
      {claude::raw("{\"result\":\"a\"} trailing"), "parse claude -p envelope"},
      {claude::raw("[\"result\"]"), "no `result` field in claude -p output"},
      {claude::raw("{\"result\":null}"), "no `result` field in claude -p output"},
      {claude::raw("{\"result\":3}"), "no `result` field in claude -p output"},
      {claude::raw("{\"result\":{\"a\":1}}"), "no `result` field in claude -p output"},
      {claude::raw("{\"type\":\"result\"}"), "no `result` field in claude -p output"},
  };
  for (const Case& c : cases) {
    // Planned anew for each case, since every call runs a new child.
    claude.plan({{"oneshot", c.action}});
    auto answer = claude_answer("p");
    ASSERT_FALSE(answer) << c.action.dump();
    EXPECT_EQ(answer.error().message(), c.error) << c.action.dump();
  }

  // An envelope that reports an error elsewhere is still read for its text.
  claude.plan({{"oneshot", claude::raw(R"({"type":"result","is_error":true,"result":" [2] "})")}});
  auto odd = claude_answer("p");
  ASSERT_TRUE(odd) << odd.error().chain();
  // The stripped text also shows that trimming happens without any fence.
  EXPECT_EQ(*odd, "[2]");
}

TEST_F(ClaudeAnswer, MissingProgramGivesTheInstallHint) {
  env.set("CLAUDE_BIN", "/nonexistent/claude-x");
  auto answer = claude_answer("p");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(),
            "spawning `/nonexistent/claude-x -p` — is the Claude CLI installed? Set "
            "CLAUDE_BIN=/path/to/claude in .env if it's in a non-standard location.");
  // The hint is only the outer message; the reason the start failed must remain beneath it.
  EXPECT_FALSE(answer.error().causes().empty());
}

TEST_F(ClaudeAnswer, AHangingChildIsEndedAtTheLimitAndItsFolderRemoved) {
  env.set("ORV_BOARD_LLM_TIMEOUT_SECS", "1");
  claude.plan({{"oneshot", claude::hang_oneshot(true)}});
  // Runs on another thread because claude_answer blocks until the child ends, and the folder can
  // be examined only while the child hangs. If an assertion leaves the test early, the future's
  // destructor still waits for the call, which the 1 s limit ends.
  auto pending = std::async(std::launch::async, [] { return claude_answer("p"); });
  // Once the record exists the child is running, so its folder and pid can be read.
  ASSERT_TRUE(claude.wait_records(1, "oneshot"));
  const json r = only_record();
  const fs::path cwd = r["cwd"].get<std::string>();
  struct stat st {};
  ASSERT_EQ(::stat(cwd.c_str(), &st), 0) << cwd;
  // The mask keeps the set-id and sticky bits along with the permissions, so the mode must be
  // exactly owner-only.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  auto answer = pending.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "claude -p timed out after 1 s");
  EXPECT_FALSE(fs::exists(cwd));
  const pid_t pid = r["pid"].get<pid_t>();
  // Signal 0 sends nothing and only asks whether the pid exists. An ended child that was not yet
  // waited for would still count, so this checks that it was reaped too.
  EXPECT_NE(::kill(pid, 0), 0) << "the stand-in still runs";
}

}  // namespace
}  // namespace orv::board
