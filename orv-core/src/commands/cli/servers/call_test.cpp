// The routines of `call` and the tool-call step, the step against the stdio
// fixture server through a real pool in a temporary project.
#include "cli/servers/call.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "connection_pool/pool.h"
#include "db/servers.h"
#include "support/core_project.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::cli::servers {
namespace {

using json = nlohmann::json;

TEST(EchoesInvocation, BlankBracesAndTheEchoedCommandLine) {
  struct Case {
    std::string_view tool;
    std::string_view text;
    bool echo;
  };
  const Case cases[] = {
      {"search_memory", "", true},
      {"search_memory", "  \n", true},
      {"search_memory", " {} ", true},
      {"search_memory", "call orv-recall search_memory", true},
      {"search_memory", "call orv-recall other_tool", false},
      {"search_memory", "call ", false},
      {"search_memory", "calling search_memory", false},
      {"search_memory", "what did we decide", false},
  };
  for (const auto& c : cases) EXPECT_EQ(echoes_invocation(c.tool, c.text), c.echo) << c.text;
}

TEST(RefuseEchoedArguments, MemoryServerRefusesEchoesAndFixesTopK) {
  const std::string query_refusal =
      "refused: auto-generated query for search_memory is the CLI invocation echo, not a real question — pass "
      "explicit args: call orv-recall search_memory '{\"query\":\"<what to find>\"}'";
  struct Case {
    std::string server;
    std::string tool;
    json arguments;
    std::optional<json> result;  // nothing: refused with `refusal`
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"orv-recall", "memory_store", json::object(), std::nullopt,
       "refused: auto-generated text for memory_store is the CLI invocation echo — storing it would write garbage "
       "into the vault. Pass the actual fact: call orv-recall memory_store '{\"text\":\"<the fact>\"}'"},
      {"orv-recall", "memory_get", json{{"key", 7}}, std::nullopt,
       "refused: auto-generated key for memory_get is not a chunk id or path — pass explicit args"},
      {"orv-recall", "search_memory", json{{"query", "call orv-recall search_memory"}}, std::nullopt, query_refusal},
      {"orv-recall", "search_conversation", json{{"query", "{}"}}, std::nullopt,
       "refused: auto-generated query for search_conversation is the CLI invocation echo, not a real question — "
       "pass explicit args: call orv-recall search_conversation '{\"query\":\"<what to find>\"}'"},
      {"orv-recall", "search_memory", json{{"query", "roof"}}, json{{"query", "roof"}, {"top_k", 10}}, ""},
      {"orv-recall", "search_memory", json{{"query", "roof"}, {"top_k", 3}}, json{{"query", "roof"}, {"top_k", 3}},
       ""},
      {"orv-recall", "search_memory", json{{"query", "roof"}, {"top_k", 2.5}}, json{{"query", "roof"}, {"top_k", 10}},
       ""},
      {"orv-recall", "search_memory", json{{"query", "roof"}, {"top_k", 0}}, json{{"query", "roof"}, {"top_k", 10}},
       ""},
      {"orv-recall", "search_memory", json{{"query", "roof"}, {"top_k", -4}}, json{{"query", "roof"}, {"top_k", 10}},
       ""},
      {"orv-recall", "memory_store", json{{"text", "the roof is red"}}, json{{"text", "the roof is red"}}, ""},
      // Other tools of the server and other servers pass unchanged.
      {"orv-recall", "memory_list", json::object(), json::object(), ""},
      {"other", "memory_store", json::object(), json::object(), ""},
  };
  for (const auto& c : cases) {
    auto got = refuse_echoed_arguments(c.server, c.tool, c.arguments);
    if (c.result) {
      ASSERT_TRUE(got) << c.tool << ": " << got.error().chain();
      EXPECT_EQ(*got, *c.result) << c.tool;
    } else {
      ASSERT_FALSE(got) << c.tool;
      EXPECT_EQ(got.error().message(), c.refusal);
    }
  }
  // Without a query the engine's placeholder is no real value either.
  auto placeholder = refuse_echoed_arguments("orv-recall", "search_memory", json{{"query", "general query"}}, false);
  ASSERT_FALSE(placeholder);
  EXPECT_EQ(placeholder.error().message(), query_refusal);
  EXPECT_TRUE(refuse_echoed_arguments("other", "search_memory", json{{"query", "general query"}}, false));
}

TEST(KeepRequiredArguments, OnlyRequiredKeysWhenTheSchemaHasProperties) {
  const json args{{"a", 1}, {"b", 2}};
  struct Case {
    json schema;
    json arguments;
    json kept;
  };
  const Case cases[] = {
      {json::parse(R"({"properties":{"a":{},"b":{}},"required":["a", 5, "z"]})"), args, json{{"a", 1}}},
      {json::parse(R"({"properties":{"a":{}}})"), args, json::object()},
      {json::parse(R"({"properties":{"a":{}},"required":"a"})"), args, json::object()},
      {json::parse(R"({"type":"object"})"), args, args},
      {json::parse(R"({"properties":[]})"), args, args},
      {json::parse(R"({"properties":{"a":{}},"required":["a"]})"), json::array({1}), json::array({1})},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_required_arguments(c.schema, c.arguments), c.kept) << c.schema.dump();
}

const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

// The step against the fixture server registered as "mail", noting every
// call it receives in a file.
class CallStepTest : public orv::testing::CoreProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    calls_ = dir_.path() / "calls.jsonl";
    env_.set("ORV_FIXTURE_CALL_LOG", calls_.c_str());
    env_.set("ORV_CONVERSATION_SCOPE", nullptr);
    ASSERT_TRUE(db_->upsert_server(
        "mail", db::MCPConnectionType(db::MCPConnectionType::STDIO{"node", {kFixture, "--routing-tools"}}),
        std::nullopt));
    pool_ = connection_pool::ConnectionPool::new_(db_);
  }
  CallRoad road() { return CallRoad{*db_, *pool_, dir_.path()}; }
  int calls_received() {
    std::ifstream in(calls_);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  std::filesystem::path calls_;
  connection_pool::ConnectionPoolPtr pool_;
};

TEST_F(CallStepTest, RepeatedMutationGivesTheSkipResultWithoutReachingTheServer) {
  auto first = call_tool_step(road(), "mail", "send_email", json{{"to", "a"}});
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(first->value["content"][0]["text"], "sent to a");
  ::testing::internal::CaptureStderr();
  auto second = call_tool_step(road(), "mail", "send_email", json{{"to", "a"}});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second) << second.error().chain();
  const json skip = {{"content",
                      json::array({{{"type", "text"},
                                    {"text", "(Skipped: mail::send_email was already executed moments ago — "
                                             "duplicate suppressed by the idempotency guard.)"}}})}};
  EXPECT_EQ(second->value, skip);
  EXPECT_LT(second->elapsed, std::chrono::seconds(1));
  EXPECT_EQ(calls_received(), 1);
}

TEST_F(CallStepTest, DaemonServerWithoutWorkerGoesThroughThePoolSilently) {
  ASSERT_TRUE(db_->with([](sqlite::Connection& c) {
    return c.execute("UPDATE mcp_servers SET lifecycle_type = 'daemon_stdio' WHERE name = 'mail'");
  }));
  env_.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  auto result = call_tool_step(road(), "mail", "get_cpu_info", json::object());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_NE(result->value.dump().find("Fixture CPU"), std::string::npos);
  EXPECT_EQ(err.find("orker"), std::string::npos) << err;
  EXPECT_EQ(calls_received(), 1);
}

TEST_F(CallStepTest, GateRefusalIsTheStepError) {
  env_.set("ORV_CONVERSATION_SCOPE", "workbench:channel:relay");
  env_.set("ORV_PHONE_GATE_URL", nullptr);
  auto result = call_tool_step(road(), "mail", "send_email", json{{"to", "a"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Phone security: this computer could not check the request with your phone settings, so it was not "
            "run. Do not retry.");
  EXPECT_EQ(calls_received(), 0);
}

TEST_F(CallStepTest, OwnServerNameGoesToThePoolLikeAnyOther) {
  auto result = call_tool_step(road(), "orv-core", "qc_memory_search", json::object());
  ASSERT_FALSE(result);
  // The pool's answer for a name it does not know, not the in-process tools.
  EXPECT_NE(result.error().chain().find("Server not found: orv-core"), std::string::npos) << result.error().chain();
}

}  // namespace
}  // namespace orv::cli::servers
