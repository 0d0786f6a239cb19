// The tool and evict verbs against the stdio fixture server through a real
// pool in a temporary project: reuse of the pooled child, the in-process
// path of orv's own tools, which failures are tried once more, and what
// evict drops and says.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/worker/command_set.h"
#include "cli/worker/context.h"
#include "cli/worker/replies.h"
#include "connection_pool/pool.h"
#include "mcp_client/universal_client.h"
#include "support/brain_project.h"
#include "support/live_process.h"
#include "util/json_instances.h"

namespace orv::worker {
namespace {

using json = nlohmann::json;
using orv::testing::kFixtureServer;
using orv::testing::live_children;

class ToolVerbs : public testing::BrainProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    log_fixture_calls();
    env_.set("ORV_FIXTURE_WIRE_LOG", wire_path().c_str());
    ASSERT_NO_FATAL_FAILURE(add_fixture_server("weather", {"--routing-tools", "--brain-tools", "--exit-tools"}));
    ctx_ = WorkerContext{dir_.path(), db_, pool_};
  }

  json request(const json& args) { return handle_command("tool", &args, ctx_, {}); }
  json call(std::string_view tool, const json& arguments = json::object()) {
    return request(json{{"server", "weather"}, {"tool", tool}, {"arguments", arguments}});
  }
  // The text of the first content item of a successful reply's result.
  static std::string result_text(const json& reply) {
    const json result = json::parse(reply.at("stdout").get<std::string>());
    return result.at("content").at(0).at("text").get<std::string>();
  }

  std::filesystem::path wire_path() const { return dir_.path() / "wire.log"; }
  // tools/call params as they reached a fixture server, in order.
  std::vector<json> on_the_wire() const {
    std::vector<json> lines;
    std::ifstream in(wire_path());
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }
  int calls_of(std::string_view tool) const {
    int n = 0;
    for (const auto& call : arrived()) n += call["tool"] == tool;
    return n;
  }
  std::set<int> servers() const { return live_children(kFixtureServer); }

  WorkerContext ctx_;
};

TEST_F(ToolVerbs, WarmCallsToOneServerShareOneChild) {
  std::set<int> seen;
  for (int i = 0; i < 3; ++i) {
    const json reply = call("echo", json{{"text", "hi " + std::to_string(i)}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["code"], 0);
    EXPECT_EQ(reply["stderr"], "");
    const json expected{{"content", {{{"type", "text"}, {"text", "Echo: hi " + std::to_string(i)}}}}};
    EXPECT_EQ(reply["stdout"], expected.dump());
    const auto now = servers();
    ASSERT_EQ(now.size(), 1u);
    seen.insert(now.begin(), now.end());
  }
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(pool_->contains("weather"));
  // A result that reports an error inside is still a successful call.
  const json failed_inside = call("tool_error", json{{"text", "sensor down"}});
  EXPECT_EQ(failed_inside["ok"], true) << failed_inside.dump();
  EXPECT_EQ(failed_inside["code"], 0);
  EXPECT_EQ(json::parse(failed_inside["stdout"].get<std::string>())["isError"], true);
}

TEST_F(ToolVerbs, ArgumentsAreSentAsGivenAndAbsentOnesAsAnEmptyObject) {
  const struct {
    json args;
    json sent;
  } cases[] = {
      {json{{"server", "weather"}, {"tool", "show_args"}}, json::object()},
      {json{{"server", "weather"}, {"tool", "show_args"}, {"arguments", nullptr}}, json(nullptr)},
      {json{{"server", "weather"}, {"tool", "show_args"}, {"arguments", {1, 2}}}, json::array({1, 2})},
      {json{{"server", "weather"}, {"tool", "show_args"}, {"arguments", {{"city", "Oslo"}}}}, json{{"city", "Oslo"}}},
  };
  for (const auto& c : cases) (void)request(c.args);
  const auto wire = on_the_wire();
  ASSERT_EQ(wire.size(), std::size(cases));
  for (std::size_t i = 0; i < wire.size(); ++i) {
    EXPECT_EQ(wire[i]["name"], "show_args");
    ASSERT_TRUE(wire[i].contains("arguments")) << wire[i].dump();
    EXPECT_EQ(wire[i]["arguments"], cases[i].sent) << cases[i].args.dump();
  }
  const json reply = request(json{{"server", "weather"}, {"tool", "show_args"}, {"arguments", {{"city", "Oslo"}}}});
  EXPECT_EQ(result_text(reply), R"({"city":"Oslo"})");
}

TEST_F(ToolVerbs, ServerAndToolAreRequiredTexts) {
  for (const json& args : {json::object(), json{{"server", "weather"}}, json{{"tool", "echo"}},
                           json{{"server", ""}, {"tool", "echo"}}, json{{"server", "weather"}, {"tool", ""}},
                           json{{"server", 5}, {"tool", "echo"}}}) {
    EXPECT_EQ(request(args),
              (json{{"code", 1}, {"error", "tool command requires 'server' and 'tool' in args"}, {"ok", false}}))
        << args.dump();
  }
  EXPECT_TRUE(servers().empty());
}

TEST_F(ToolVerbs, OrvCoreRunsOwnToolsInProcessAndOnlyByItsExactName) {
  const json ran = request(json{{"server", "orv-core"},
                             {"tool", "qc_workspace_run_command"},
                             {"arguments", {{"command", "echo built-in"}}}});
  ASSERT_EQ(ran["ok"], true) << ran.dump();
  EXPECT_NE(result_text(ran).find("built-in\n"), std::string::npos) << ran.dump();

  // A tool's own failure comes back as the command's.
  const json refused = request(json{{"server", "orv-core"}, {"tool", "qc_schedule_add"}});
  ASSERT_EQ(refused["ok"], false) << refused.dump();
  EXPECT_EQ(refused["code"], 1);
  EXPECT_EQ(refused["error"], "Missing required 'query' parameter") << refused.dump();
  EXPECT_EQ(refused["stderr"], refused["error"]);
  EXPECT_EQ(refused["stdout"], "");

  // Not orv's own: the pool looks for a registered server of that name.
  const json upper = request(json{{"server", "ORV-CORE"}, {"tool", "qc_remind"}});
  EXPECT_EQ(upper["ok"], false);
  EXPECT_EQ(upper["stderr"], upper["error"]);
  EXPECT_NE(upper["error"].get<std::string>().find("ORV-CORE"), std::string::npos) << upper.dump();
  EXPECT_NE(upper["error"].get<std::string>().find("not found"), std::string::npos) << upper.dump();
  EXPECT_TRUE(servers().empty());
}

TEST_F(ToolVerbs, ARequestThatCouldNotBeWrittenIsSentOnceToAFreshChild) {
  ASSERT_EQ(call("echo", json{{"text", "first"}})["ok"], true);
  const auto first = servers();
  ASSERT_EQ(first.size(), 1u);
  // Once it has answered, the child reads nothing more but keeps running.
  const json closed = call("close_input");
  ASSERT_EQ(result_text(closed), "input closed") << closed.dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(servers(), first);
  // A change too: it never reached the child that stopped reading.
  const json reply = call("send_message", json{{"to", "ops"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(result_text(reply), "message sent to ops");
  EXPECT_EQ(calls_of("send_message"), 1);
  const auto now = servers();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now, first);
  EXPECT_TRUE(pool_->contains("weather"));
}

TEST_F(ToolVerbs, AChangeWhoseReplyWasLostIsNeverSentAgain) {
  const json reply = call("send_and_exit");
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["code"], 1);
  EXPECT_NE(reply["error"].get<std::string>().find("Server closed connection"), std::string::npos) << reply.dump();
  EXPECT_EQ(calls_of("send_and_exit"), 1);

  // A tool that changes nothing is tried once more, and the second failure
  // is the answer.
  const json read_only = call("exit");
  EXPECT_EQ(read_only["ok"], false);
  EXPECT_NE(read_only["error"].get<std::string>().find("Server closed connection"), std::string::npos)
      << read_only.dump();
  EXPECT_EQ(calls_of("exit"), 2);
}

TEST_F(ToolVerbs, ConnectionLossWordsInAnErrorTriggerOneRetry) {
  // An unknown tool's error names the tool, so the name carries the words.
  const struct {
    const char* tool;
    int sent;
  } cases[] = {
      {"Broken Pipe", 2},        // any case
      {"pipe NOT CONNECTED", 2},
      {"thereof", 2},            // the three letters inside a word
      {"send thereof", 1},       // a change whose reply may have been lost
      {"no_such_tool", 1},       // the server's own answer
  };
  for (const auto& c : cases) {
    const auto before = on_the_wire().size();
    const json reply = call(c.tool);
    EXPECT_EQ(reply["ok"], false) << c.tool;
    EXPECT_NE(reply["error"].get<std::string>().find(std::string("Unknown tool: ") + c.tool), std::string::npos)
        << reply.dump();
    EXPECT_EQ(on_the_wire().size() - before, static_cast<std::size_t>(c.sent)) << c.tool;
  }
}

TEST_F(ToolVerbs, AFailureOfTheServersOwnKeepsThePooledChild) {
  ASSERT_EQ(call("echo", json{{"text", "a"}})["ok"], true);
  const auto first = servers();
  ASSERT_EQ(call("no_such_tool")["ok"], false);
  EXPECT_TRUE(pool_->contains("weather"));
  ASSERT_EQ(call("echo", json{{"text", "b"}})["ok"], true);
  EXPECT_EQ(servers(), first);
}

TEST_F(ToolVerbs, EvictDropsTheWorkersConnectionAndSaysWhetherTheSharedPoolHadOne) {
  const json none{{"server", ""}};
  EXPECT_EQ(handle_command("evict", &none, ctx_, {}),
            (json{{"code", 1}, {"error", "evict requires args.server"}, {"ok", false}}));

  // Neither pool knows the server.
  const json unknown{{"server", "nowhere"}};
  ::testing::internal::CaptureStderr();
  const json reply = handle_command("evict", &unknown, ctx_, {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo worker] evicted pooled connection for removed server 'nowhere'\n");
  EXPECT_EQ(reply_line(reply), "{\"code\":0,\"ok\":true,\"stderr\":\"\",\"stdout\":\"evicted nowhere\"}\n");

  // The worker's pool holds a live child; the shared pool an idle entry.
  ASSERT_EQ(call("echo", json{{"text", "x"}})["ok"], true);
  const int child = *servers().begin();
  auto idle = mcp_client::UniversalMCPClient::new_("weather", db::MCPConnectionType::STDIO{"node", {kFixtureServer}},
                                                   std::nullopt, nullptr);
  ASSERT_TRUE(idle) << idle.error().chain();
  auto shared = connection_pool::ConnectionPool::global(db_);
  shared->add_to_pool("weather", *std::move(idle));
  const json weather{{"server", "weather"}};
  ::testing::internal::CaptureStderr();
  const json evicted = handle_command("evict", &weather, ctx_, {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo worker] evicted pooled connection for removed server 'weather' (and its chat-routing child)\n");
  EXPECT_EQ(evicted["stdout"], "evicted weather");
  EXPECT_FALSE(pool_->contains("weather"));
  EXPECT_FALSE(shared->contains("weather"));
  EXPECT_TRUE(testing::gone_within(static_cast<std::uint32_t>(child), std::chrono::seconds(5)));
}

}  // namespace
}  // namespace orv::worker
