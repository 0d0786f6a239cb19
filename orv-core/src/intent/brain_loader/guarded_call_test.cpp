// The guarded call against the fixture MCP server over stdio, through a real
// pool, core file and `sh` hooks: what the guards answer, what reaches the
// server (its call log) and what the pooled route makes of slow and failing
// tools.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "brain_loader/loader.h"
#include "connection_pool/pool.h"
#include "db/hooks.h"
#include "mcp_client/stdio_connection.h"
#include "support/brain_project.h"
#include "support/sql_fixture.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using orv::testing::exec;

class GuardedCall : public orv::testing::BrainProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    log_fixture_calls();
    ASSERT_NO_FATAL_FAILURE(add_server("weather"));
    open_loader();
  }

  void add_server(const std::string& name) {
    const json text{{"type", "string"}};
    add_fixture_server(name, {"--routing-tools", "--brain-tools"},
                       {
                           {"echo", "Echoes its text", obj({{"text", text}})},
                           {"sleep", "Sleeps", obj({{"ms", {{"type", "number"}}}})},
                           {"get_forecast", "Weather forecast for a city", obj({{"city", text}}, {"city"})},
                           {"send_message", "Sends a message", obj({{"to", text}, {"text", text}})},
                           {"slow", "Answers late", obj({{"ms", {{"type", "number"}}}})},
                           {"tool_error", "Fails with its text", obj({{"text", text}})},
                       });
  }

  void set_timeout(std::string_view tool, std::string_view seconds) {
    exec(*db_, "UPDATE tools SET timeout_seconds = " + std::string(seconds) + " WHERE name = '" + std::string(tool) +
                   "'");
  }

  void add_hook(std::string_view event, std::string_view command) {
    db::NewHook hook;
    hook.name = event;
    hook.event_name = event;
    hook.hook_command = command;
    ASSERT_TRUE(db_->insert_hook(hook));
  }

  Result<CallOutcome> run(std::string_view tool, std::string_view query,
                          std::optional<std::string> parameters = std::nullopt, std::string_view server = "weather") {
    return loader_->execute_tool_call(server, tool, query, parameters, nullptr, false);
  }

  static std::string text_of(const json& result) { return result["content"][0]["text"].get<std::string>(); }
};

TEST_F(GuardedCall, AMissingRequiredValueAnswersNotRunAndCallsNothing) {
  ::testing::internal::CaptureStderr();
  auto outcome = run("get_forecast", "what is the forecast");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_EQ(outcome->first["orv_not_run"], true);
  EXPECT_EQ(text_of(outcome->first),
            "NOT RUN: weather::get_forecast needs 'city', and the message didn't give it. Call it yourself with the "
            "value filled in: orv_core_call(server=\"weather\", tool=\"get_forecast\", args={\"city\": \"…\"}).");
  EXPECT_NE(err.find("[required-args] not run weather::get_forecast — missing city\n"), std::string::npos) << err;
  EXPECT_TRUE(arrived().empty());

  // Text that is not JSON counts as no arguments at all; given ones skip the
  // check even when they lack the value.
  auto garbled = run("get_forecast", "what is the forecast", "{not json");
  ASSERT_TRUE(garbled);
  EXPECT_EQ(garbled->first["orv_not_run"], true);
  auto given = run("get_forecast", "what is the forecast", "{}");
  ASSERT_TRUE(given) << given.error().chain();
  EXPECT_EQ(text_of(given->first), "Forecast for undefined: sunny");
  EXPECT_EQ(arrived().size(), 1u);
}

TEST_F(GuardedCall, AKeywordRoutedChangeIsHeldASlashRunsItOnceAndARepeatIsSkipped) {
  const std::string query = "send a message to bob saying hello";
  ::testing::internal::CaptureStderr();
  auto held = run("send_message", query);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(held) << held.error().chain();
  EXPECT_EQ(held->first["orv_mutation_held"], true);
  const std::string text = text_of(held->first);
  EXPECT_TRUE(text.starts_with("⏸️ HELD — weather::send_message changes external state and was matched by keyword "
                               "routing, so it was NOT executed.\nParameters inferred from the message text (may be "
                               "wrong):\n" +
                               held->second.dump(2) + "\n"))
      << text;
  EXPECT_TRUE(text.ends_with("execute it exactly once via:\n./orv-core call weather send_message '<verified-json>'"))
      << text;
  EXPECT_NE(err.find("[mutation-gate] held weather::send_message — keyword-routed mutation with inferred params"),
            std::string::npos);
  EXPECT_TRUE(arrived().empty());

  auto ran = run("send_message", "  /" + query);
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_TRUE(text_of(ran->first).starts_with("message sent to ")) << ran->first.dump();
  ASSERT_EQ(arrived().size(), 1u);

  auto again = run("send_message", "  /" + query);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(again->first, json({{"content", json::array({{{"type", "text"},
                                                           {"text", "(Skipped: weather::send_message was already "
                                                                    "executed moments ago — duplicate suppressed by "
                                                                    "the idempotency guard.)"}}})}}));
  EXPECT_EQ(arrived().size(), 1u);

  // Given arguments are the caller's choice: no keyword hold.
  auto given = run("send_message", query, R"({"to":"ann"})");
  ASSERT_TRUE(given) << given.error().chain();
  EXPECT_EQ(text_of(given->first), "message sent to ann");
}

TEST_F(GuardedCall, NamesThatAreNotPlainWordsAreQuotedForTheShellAndForJson) {
  const std::string odd = "o'd \"x\"";
  ASSERT_NO_FATAL_FAILURE(add_server(odd));
  auto held = run("send_message", "send a note", std::nullopt, odd);
  ASSERT_TRUE(held) << held.error().chain();
  EXPECT_TRUE(text_of(held->first).ends_with("./orv-core call 'o'\\''d \"x\"' send_message '<verified-json>'"))
      << text_of(held->first);
  auto not_run = run("get_forecast", "the forecast", std::nullopt, odd);
  ASSERT_TRUE(not_run);
  EXPECT_NE(text_of(not_run->first).find(R"(orv_core_call(server="o'd \"x\"", tool="get_forecast", args={"city": "…"}).)"),
            std::string::npos)
      << text_of(not_run->first);
}

TEST_F(GuardedCall, OnlyTheExactNameOrvCoreRunsOwnToolsInProcess) {
  add_hook("PreToolUse", R"(echo '{"blocked":true}')");
  auto own = run("no_such_tool", "anything", std::nullopt, "orv-core");
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().message(), "Unknown built-in tool: no_such_tool");
  // Any other spelling is an outside server, behind the hooks.
  auto other = run("no_such_tool", "anything", "{}", "Orv-core");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "Blocked by hook: no reason");
}

TEST_F(GuardedCall, APreToolUseHookThatBlocksStopsTheCallWithoutReason) {
  add_hook("PreToolUse", R"(echo '{"blocked":true}')");
  auto outcome = run("echo", "say hi", R"({"text":"hi"})");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "Blocked by hook: no reason");
  EXPECT_TRUE(arrived().empty());
}

TEST_F(GuardedCall, PostToolUseHooksSeeSuccessesOnlyAndChangeNothing) {
  const fs::path marker = dir_.path() / "post.ran";
  add_hook("PostToolUse", "touch '" + marker.string() + R"(' && echo '{"blocked":true,"output":"noise"}')");
  auto ok = run("echo", "say hi", R"({"text":"hi"})");
  ASSERT_TRUE(ok) << ok.error().chain();
  EXPECT_EQ(text_of(ok->first), "Echo: hi");
  EXPECT_EQ(ok->second, json({{"text", "hi"}}));
  EXPECT_TRUE(fs::exists(marker));

  fs::remove(marker);
  auto failed = run("tool_error", "break it", R"({"text":"it broke"})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "it broke");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(GuardedCall, APhoneGateRefusalFailsTheCallBeforeTheServer) {
  env_.set("ORV_CONVERSATION_SCOPE", "workbench:channel:relay");
  auto outcome = run("echo", "say hi", R"({"text":"hi"})");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            "Phone security: this computer could not check the request with your phone settings, so it was not "
            "run. Do not retry.");
  EXPECT_TRUE(arrived().empty());
}

TEST_F(GuardedCall, ASlowToolIsCancelledAtItsLimitAndTheSameChildAnswersNext) {
  set_timeout("slow", "1");
  ASSERT_TRUE(run("echo", "warm up", R"({"text":"a"})"));
  auto client = pool_->get_connection("weather");
  ASSERT_TRUE(client);
  const auto pid = client->transport_as<mcp_client::StdioMCPConnection>()->pid();
  pool_->return_connection("weather", std::move(*client));

  const auto start = std::chrono::steady_clock::now();
  auto slow = run("slow", "take your time", "{}");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().message().starts_with("Tool slow timed out after 1")) << slow.error().message();
  EXPECT_TRUE(slow.error().message().ends_with("ms"));
  EXPECT_LT(waited, std::chrono::seconds(2));

  auto next = run("echo", "again", R"({"text":"b"})");
  ASSERT_TRUE(next) << next.error().chain();
  EXPECT_EQ(text_of(next->first), "Echo: b");
  client = pool_->get_connection("weather");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->transport_as<mcp_client::StdioMCPConnection>()->pid(), pid);
  pool_->return_connection("weather", std::move(*client));

  // An answer within the limit is kept.
  auto in_time = run("slow", "quick now", R"({"ms":100})");
  ASSERT_TRUE(in_time) << in_time.error().chain();
  EXPECT_EQ(text_of(in_time->first), "slow done");
}

TEST_F(GuardedCall, AToolResultReportingAnErrorFailsWithItsText) {
  auto told = loader_->call_tool("weather", "tool_error", json{{"text", "disk full"}});
  ASSERT_FALSE(told);
  EXPECT_EQ(told.error().message(), "disk full");
  auto untold = loader_->call_tool("weather", "tool_error", json::object());
  ASSERT_FALSE(untold);
  EXPECT_EQ(untold.error().message(), "tool broke");
}

}  // namespace
}  // namespace orv::brain_loader
