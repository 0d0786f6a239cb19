#include "workflow/llm_call.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/gateway_fixture.h"
#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::workflow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orv::testing::LlmStandin;
using orv::testing::StandinReply;

// An easily recognised value, so that a test can search the log for it and show that the key did
// not get there.
constexpr const char* kSecret = "sk-secret-4711";

// The request body the chat-completions providers must send for `prompt`.
json chat_body(const std::string& model, const std::string& prompt) {
  // Compared as parsed JSON, so the order of the keys in the sent text does not matter.
  return {{"model", model},
          {"max_tokens", 1024},
          {"stream", false},
          {"messages",
           json::array({{{"role", "system"}, {"content", "Be concise."}},
                        {{"role", "user"}, {"content", prompt}}})}};
}

class WorkflowLlmCall : public ::testing::Test {
 protected:
  void SetUp() override {
    // These variables would otherwise leak in from the shell that runs the tests and change the
    // endpoint, the key, the model or the time limit.
    for (const char* name :
         {"ORV_LLM_PROXY_URL", "ORV_TOKEN", "QO_TOKEN", "ORV_USER_ID", "QO_USER_ID",
          "ORV_BACKGROUND_MODEL", "ORV_ANTHROPIC_BASE_URL", "ORV_OPENAI_BASE_URL",
          "ORV_WORKFLOW_CLAUDE_TIMEOUT_SECS", "ORV_GATEWAY_URL", "GATEWAY_BASE_URL",
          "OPENAI_API_KEY", "ANTHROPIC_API_KEY"}) {
      env_.set(name, nullptr);
    }
    // A marked project folder, so that finding it says nothing.
    fs::create_directories(project_.path() / ".orv");
    // Leads the project lookup to the temporary folder, so that workflow_gateway_db() and db_ name
    // the same file.
    env_.set("ORV_PROJECT_PATH", project_.path().c_str());
    db_ = orv::testing::make_gateway_db(project_.path());
  }

  void set(std::string_view key, std::string_view value) {
    orv::testing::set_gateway_setting(db_, key, value);
  }

  // The answer and what was written on standard error.
  std::pair<std::string, std::string> call(const std::string& prompt = "Say hi") {
    ::testing::internal::CaptureStderr();
    // Kept in a variable first: reading the captured text ends the capture, so the call must be
    // over by then.
    std::string answer = raw_llm_call(prompt, db_);
    return {answer, ::testing::internal::GetCapturedStderr()};
  }

  orv::testing::TempDir project_;
  orv::testing::EnvGuard env_;
  fs::path db_;
  LlmStandin standin_;
};

TEST_F(WorkflowLlmCall, OpenAiSendsTheFixedBodyAndTrimsTheAnswer) {
  env_.set("ORV_OPENAI_BASE_URL", standin_.base_url().c_str());
  set("llm_provider", "openai");
  set("openai_api_key", kSecret);
  set("openai_model", "gpt-test");
  standin_.queue(orv::testing::chat_text("  hello \n"));

  const auto [answer, log] = call("Say hi");
  EXPECT_EQ(answer, "hello");
  // An ASSERT, because the next line reads element 0 and would be out of range if nothing had been
  // sent.
  ASSERT_EQ(standin_.requests().size(), 1u);
  const auto request = standin_.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + kSecret);
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(json::parse(request.body), chat_body("gpt-test", "Say hi"));
  EXPECT_TRUE(log.starts_with("[Workflow] raw_llm_call (openai) responded in ")) << log;
  // The count is that of the trimmed answer: "  hello \n" becomes "hello", 5 bytes.
  EXPECT_TRUE(log.ends_with("ms (5 chars)\n")) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos);
}

TEST_F(WorkflowLlmCall, EmptyKeySendsNoAuthorizationAndNullContentIsEmpty) {
  env_.set("ORV_OPENAI_BASE_URL", standin_.base_url().c_str());
  set("llm_provider", "openai");
  // A well-formed reply without usable text; the log must call it a response, not a failure.
  standin_.queue({.body = R"({"choices":[{"message":{"content":null}}]})"});
  const auto [answer, log] = call();
  EXPECT_EQ(answer, "");
  ASSERT_EQ(standin_.requests().size(), 1u);
  EXPECT_FALSE(standin_.requests()[0].has_header("authorization"));
  // No openai_model is stored, so this is the provider's default.
  EXPECT_EQ(json::parse(standin_.requests()[0].body)["model"], "gpt-4o");
  EXPECT_TRUE(log.ends_with("ms (0 chars)\n")) << log;
}

TEST_F(WorkflowLlmCall, HttpFailuresAreLoggedAndGiveTheEmptyText) {
  env_.set("ORV_OPENAI_BASE_URL", standin_.base_url().c_str());
  set("llm_provider", "openai");
  set("openai_api_key", kSecret);

  // The body repeats the key on purpose. The exact comparison below shows that the log holds the
  // status and nothing of the body.
  standin_.queue(orv::testing::status_reply(401, R"({"error":{"message":"bad key sk-secret-4711"}})"));
  auto [answer, log] = call();
  EXPECT_EQ(answer, "");
  EXPECT_EQ(log, "[Workflow] raw_llm_call failed (openai): HTTP 401\n");

  // A redirect is not followed: its status is the failure.
  standin_.reset();
  standin_.queue({.status = 302,
                  .body = "{}",
                  .headers = {{"Location", standin_.base_url() + "/elsewhere"}}});
  std::tie(answer, log) = call();
  EXPECT_EQ(answer, "");
  EXPECT_EQ(log, "[Workflow] raw_llm_call failed (openai): HTTP 302\n");
  EXPECT_EQ(standin_.requests().size(), 1u);

  standin_.reset();
  standin_.queue(orv::testing::malformed_json());
  std::tie(answer, log) = call();
  EXPECT_EQ(answer, "");
  // Only the start is fixed here; the words of the parse error are left open.
  EXPECT_TRUE(log.starts_with("[Workflow] raw_llm_call failed (openai): ")) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos);
}

TEST_F(WorkflowLlmCall, AnthropicTakesTheFirstTextBlock) {
  env_.set("ORV_ANTHROPIC_BASE_URL", standin_.base_url().c_str());
  set("llm_provider", "anthropic");
  set("anthropic_api_key", kSecret);
  // The order of the blocks matters: a tool block comes first and must be skipped, and a second
  // text block follows that must not be added or win.
  standin_.queue({.path = "/v1/messages",
                  .body = R"({"content":[{"type":"tool_use","id":"t","name":"x","input":{}},)"
                          R"({"type":"text","text":" the text "},{"type":"text","text":"later"}]})"});
  const auto [answer, log] = call("Write");
  EXPECT_EQ(answer, "the text");
  ASSERT_EQ(standin_.requests().size(), 1u);
  const auto request = standin_.requests()[0];
  EXPECT_EQ(request.header("x-api-key"), kSecret);
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(request.has_header("authorization"));
  // An exact comparison, so a "system" or "stream" field carried over from the chat body would
  // fail it. The model is the default, as none is stored.
  EXPECT_EQ(json::parse(request.body),
            json({{"model", "claude-sonnet-4-20250514"},
                  {"max_tokens", 1024},
                  {"messages", json::array({{{"role", "user"}, {"content", "Write"}}})}}));
  EXPECT_TRUE(log.starts_with("[Workflow] raw_llm_call (anthropic) responded in ")) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos);
}

// Three ways to reach a chat endpoint from the settings, and one from the environment, all with
// the same body.
TEST_F(WorkflowLlmCall, CustomOllamaAndManagedReachTheirEndpoints) {
  struct Case {
    std::string provider;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string path;
    std::string authorization;  // empty: none sent
    std::string model;
  };
  // The managed provider uses this address as it stands, path included: the request arrives at
  // /v1/chat and not at /v1/chat/completions.
  env_.set("ORV_LLM_PROXY_URL", (standin_.base_url() + "/v1/chat").c_str());
  // Together with the user below this becomes one credential, "Bearer tok:user".
  env_.set("ORV_TOKEN", "tok");
  env_.set("ORV_USER_ID", "user");
  const std::string base = standin_.base_url();
  // The rows vary the end of the base address. "/v1/" gains "chat/completions", a base that
  // already ends in "/v1/chat/completions/" only loses its last slash, and the bare "/" of ollama
  // gains the whole path. The second custom row has no key and no model, so no header is sent and
  // the model is empty.
  const std::vector<Case> cases = {
      {"custom",
       {{"custom_llm_base_url", base + "/v1/"}, {"custom_llm_api_key", "ck"}, {"custom_llm_model", "cm"}},
       "/v1/chat/completions",
       "Bearer ck",
       "cm"},
      {"custom", {{"custom_llm_base_url", base + "/v1/chat/completions/"}}, "/v1/chat/completions", "", ""},
      {"ollama", {{"ollama_base_url", base + "/"}, {"ollama_model", "qwen"}}, "/v1/chat/completions", "", "qwen"},
      {"orv", {}, "/v1/chat", "Bearer tok:user", "accounts/fireworks/models/deepseek-v4p1-flash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    // Without this the key and the model of the first custom row would still be stored for the
    // second, which expects neither.
    orv::testing::gateway_exec(db_, "DELETE FROM gateway_settings");
    set("llm_provider", c.provider);
    for (const auto& [key, value] : c.settings) set(key, value);
    // Clears the requests recorded so far, so that the count of one holds for this row alone.
    standin_.reset();
    standin_.queue(orv::testing::chat_text("answer", "stop", c.path));
    const auto [answer, log] = call("P");
    EXPECT_EQ(answer, "answer") << log;
    ASSERT_EQ(standin_.requests().size(), 1u);
    const auto request = standin_.requests()[0];
    EXPECT_EQ(request.path, c.path);
    if (c.authorization.empty()) {
      EXPECT_FALSE(request.has_header("authorization"));
    } else {
      EXPECT_EQ(request.header("authorization"), c.authorization);
    }
    EXPECT_EQ(json::parse(request.body), chat_body(c.model, "P"));
    EXPECT_NE(log.find("[Workflow] raw_llm_call (" + c.provider + ") responded in "), std::string::npos)
        << log;
  }
}

// Separates an unknown provider from a known one that lacks a setting: the first gets the general
// message, the second names what is missing. "OpenAI" is unknown because names are compared with
// their case.
TEST_F(WorkflowLlmCall, MissingOrUnknownProvidersAreLogged) {
  struct Case {
    std::string provider;  // "-": no setting at all
    std::string message;
  };
  const std::vector<Case> cases = {
      {"-", "No LLM provider configured (gateway.db llm_provider='')"},
      {"OpenAI", "No LLM provider configured (gateway.db llm_provider='OpenAI')"},
      {"custom", "custom provider requires custom_llm_base_url"},
      {"orv", "orv managed provider requires ORV_LLM_PROXY_URL"},
  };
  for (const Case& c : cases) {
    orv::testing::gateway_exec(db_, "DELETE FROM gateway_settings");
    if (c.provider != "-") set("llm_provider", c.provider);
    const auto [answer, log] = call();
    EXPECT_EQ(answer, "");
    const std::string shown = c.provider == "-" ? "" : c.provider;
    // Compares the start only, since the general message goes on with a link that depends on the
    // gateway's address.
    EXPECT_TRUE(log.starts_with("[Workflow] raw_llm_call failed (" + shown + "): " + c.message))
        << log;
  }
  // No provider: the message points at the console's settings page.
  orv::testing::gateway_exec(db_, "DELETE FROM gateway_settings");
  // Fixes the gateway's address, so that the whole message can be compared.
  env_.set("ORV_GATEWAY_URL", "http://127.0.0.1:5555");
  EXPECT_EQ(call().second,
            "[Workflow] raw_llm_call failed (): No LLM provider configured (gateway.db "
            "llm_provider=''). Open http://127.0.0.1:5555/settings and select a provider.\n");
  // Covers all the calls above: a provider that cannot be resolved fails before anything is sent.
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(WorkflowLlmCall, SettingsComeFromTheProjectsGatewayDbOnly) {
  EXPECT_EQ(workflow_gateway_db(), db_);
  set("llm_provider", "ollama");
  // The overload without a path, which has to find the project's database by itself.
  EXPECT_EQ(gateway_setting("llm_provider"), "ollama");
  EXPECT_EQ(gateway_setting("nothing"), std::nullopt);

  // A gateway.db in the working folder is never read, and a missing one is
  // never created.
  orv::testing::TempDir other;
  // The working folder belongs to the whole process, so it is remembered here and put back before
  // the checks and before the temporary folder goes away.
  const fs::path cwd = fs::current_path();
  orv::testing::make_gateway_db(other.path());
  // Acts as bait: if the database in the working folder were read, the log would name "openai"
  // instead of an empty provider.
  orv::testing::set_gateway_setting(orv::testing::gateway_db_under(other.path()), "llm_provider",
                                    "openai");
  orv::testing::TempDir empty_project;
  fs::create_directories(empty_project.path() / ".orv");
  env_.set("ORV_PROJECT_PATH", empty_project.path().c_str());
  fs::current_path(other.path());
  ::testing::internal::CaptureStderr();
  // Called without a database path, unlike call(), since finding the path is what is tested here.
  const std::string answer = raw_llm_call("x");
  const std::string log = ::testing::internal::GetCapturedStderr();
  fs::current_path(cwd);
  EXPECT_EQ(answer, "");
  EXPECT_NE(log.find("raw_llm_call failed (): No LLM provider configured"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(orv::testing::gateway_db_under(empty_project.path())));
}

// Adds a shell script named `claude` that writes its arguments, environment and input into files
// of the project folder, and then answers as the FAKE_ variables tell it.
class WorkflowClaudeCli : public WorkflowLlmCall {
 protected:
  void SetUp() override {
    WorkflowLlmCall::SetUp();
    const fs::path bin = project_.path() / "bin";
    // In the script, ${NAME-<unset>} prints "<unset>" only for a variable that does not exist, so
    // one that is merely empty would be noticed. With FAKE_HANG it starts a sleep of 30 s, notes
    // that child's process number and waits for it.
    project_.write("bin/claude", R"(#!/bin/sh
d="$FAKE_DIR"
for a in "$@"; do printf '%s\n' "$a"; done > "$d/args"
{ echo "ANTHROPIC_API_KEY=${ANTHROPIC_API_KEY-<unset>}"; echo "CLAUDECODE=${CLAUDECODE-<unset>}"; } > "$d/env"
cat > "$d/stdin"
if [ -n "$FAKE_HANG" ]; then sleep 30 & echo $! > "$d/grandchild"; wait; fi
printf '%s' "$FAKE_OUT"
printf '%s' "$FAKE_ERR" >&2
exit "${FAKE_EXIT:-0}"
)");
    // Without the execute bit the script could not be started from PATH.
    fs::permissions(bin / "claude", fs::perms::owner_all);
    const std::string path =
        bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    // The script's folder comes first, so it is found before an installed program of that name;
    // the rest stays because the script itself needs `cat` and `sleep`.
    env_.set("PATH", path.c_str());
    env_.set("FAKE_DIR", project_.path().c_str());
    for (const char* name : {"FAKE_OUT", "FAKE_ERR", "FAKE_EXIT", "FAKE_HANG"}) env_.set(name, nullptr);
    set("llm_provider", "claude-cli");
  }
};

TEST_F(WorkflowClaudeCli, RunsTheProgramWithThePromptOnItsInput) {
  // Both variables are set in the parent on purpose, so that "<unset>" in the script's record
  // shows that they were taken out for the child.
  env_.set("ANTHROPIC_API_KEY", kSecret);
  env_.set("CLAUDECODE", "1");
  env_.set("FAKE_OUT", "  the answer \n");
  set("cli_model", "opus");
  const auto [answer, log] = call("Tell me");
  EXPECT_EQ(answer, "the answer");
  // One argument per line, without the program's own name. The prompt is not among them; it is
  // checked as the input below.
  EXPECT_EQ(orv::testing::read_file(project_.path() / "args"),
            "-p\n--model\nopus\n--output-format\ntext\n--no-session-persistence\n");
  EXPECT_EQ(orv::testing::read_file(project_.path() / "env"),
            "ANTHROPIC_API_KEY=<unset>\nCLAUDECODE=<unset>\n");
  EXPECT_EQ(orv::testing::read_file(project_.path() / "stdin"), "Tell me");
  EXPECT_TRUE(log.starts_with("[Workflow] raw_llm_call (claude-cli) responded in ")) << log;
  EXPECT_TRUE(log.ends_with("ms (10 chars)\n")) << log;
}

TEST_F(WorkflowClaudeCli, NonZeroExitIsTheProgramsErrorText) {
  env_.set("FAKE_ERR", " boom\n");
  env_.set("FAKE_EXIT", "1");
  const auto [answer, log] = call();
  EXPECT_EQ(answer, "");
  // The blanks around " boom\n" are trimmed, and the log line adds its own line end.
  EXPECT_EQ(log, "[Workflow] raw_llm_call failed (claude-cli): claude CLI error: boom\n");
}

// The limit is 1 s and the script would wait 30 s, so returning within 10 s shows that the call
// did not wait for it. The rest checks that the script's own child has ended too.
TEST_F(WorkflowClaudeCli, TimeOutEndsTheProgramAndWhatItStarted) {
  env_.set("FAKE_HANG", "1");
  env_.set("ORV_WORKFLOW_CLAUDE_TIMEOUT_SECS", "1");
  const auto start = std::chrono::steady_clock::now();
  const auto [answer, log] = call();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(answer, "");
  EXPECT_EQ(log, "[Workflow] raw_llm_call failed (claude-cli): claude CLI error: timed out after 1s\n");
  const std::string pid_text = orv::testing::read_file(project_.path() / "grandchild");
  // An ASSERT, because std::stol throws on an empty text.
  ASSERT_FALSE(pid_text.empty());
  const pid_t grandchild = static_cast<pid_t>(std::stol(pid_text));
  bool gone = false;
  // Tries for about 2 s, 100 times 20 ms, since the child may disappear a little after the call
  // returns.
  for (int i = 0; i < 100 && !gone; ++i) {
    // Ended: no such process, or one left for its new parent to reap.
    const std::string stat =
        orv::testing::read_file("/proc/" + std::to_string(grandchild) + "/stat");
    // In /proc the process name stands in parentheses and may itself hold a ")", so the last one
    // is sought. The state letter is two characters further: in "42 (sleep) Z 1" it is the Z.
    const std::size_t close = stat.rfind(')');
    // Signal 0 sends nothing and only asks whether the process exists. A zombie still exists for
    // kill, so its state Z counts as gone as well.
    gone = ::kill(grandchild, 0) != 0 ||
           (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z');
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the program's own child outlived the time-out";
}

TEST(WorkflowClaudeTimeout, DefaultsTo600Seconds) {
  orv::testing::EnvGuard env;
  struct Case {
    const char* value;
    std::uint64_t secs;
  };
  // Covers unset, empty, zero and a text that is no number, which give the default, and then two
  // usable values, one of them with blanks around it.
  for (const Case& c : {Case{nullptr, 600}, Case{"", 600}, Case{"0", 600}, Case{"abc", 600},
                        Case{" 5 ", 5}, Case{"1", 1}}) {
    env.set("ORV_WORKFLOW_CLAUDE_TIMEOUT_SECS", c.value);
    EXPECT_EQ(claude_timeout_secs(), c.secs) << (c.value ? c.value : "<unset>");
  }
}

}  // namespace
}  // namespace orv::workflow
