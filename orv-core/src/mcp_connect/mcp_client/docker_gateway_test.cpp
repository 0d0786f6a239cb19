#include "mcp_client/docker_gateway.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "db/servers.h"
#include "mcp_client/capabilities.h"
#include "process/children.h"
#include "records/mcp_catalogue.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_client {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Transport "stdio" and no port are fixed here, because only the server list affects the command
// line.
db::MCPConnectionType gateway_type(std::vector<std::string> servers) {
  return db::MCPConnectionType::DockerGateway{std::move(servers), "stdio", std::nullopt};
}

// Looks the pid up in the process-wide child list, which start() adds to and
// ~SharedGatewayProcess() takes out of.
bool listed(std::uint32_t pid) {
  auto pids = process::child_pids();
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TEST(GatewayArguments, FixedCommandLineWithTheServersJoined) {
  using Args = std::vector<std::string>;
  // Order matters: the vectors are compared whole, so the joined servers must come straight after
  // "--servers".
  const Args head = {"mcp", "gateway", "run", "--secrets", "docker-desktop", "--servers"};
  struct Case {
    Args servers;
    std::string last;
  } cases[] = {{{"fetch"}, "fetch"}, {{}, ""}, {{"fetch", "github"}, "fetch,github"}};
  // With no servers the result still has seven arguments, the last one empty, so "--servers" is
  // never left without a value.
  for (const auto& c : cases) {
    Args want = head;
    want.push_back(c.last);
    EXPECT_EQ(gateway_arguments(c.servers), want) << c.last;
  }
}

TEST(GatewayListingPage, EntriesCursorAndFailures) {
  auto tools = [](const char* reply) { return read_listing_page<Tool>(json::parse(reply), "tools"); };
  // The unknown member "x" in the first entry must not make the page fail.
  auto page = tools(R"({"id":2,"result":{"tools":[{"name":"a","inputSchema":{"type":"object"},"x":1},
      {"name":"b","description":"B"}],"nextCursor":"c2"}})");
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->items.size(), 2u);
  EXPECT_EQ(page->items[0].name, "a");
  EXPECT_EQ(page->items[0].input_schema, json::parse(R"({"type":"object"})"));
  EXPECT_EQ(page->items[1].description, "B");
  EXPECT_EQ(page->next_cursor, "c2");

  // No entries and no cursor: an error answer, no result, no member; an
  // empty or non-text cursor ends the listing.
  for (const char* reply : {R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"nope"}})",
                            R"({"id":2})", R"({"id":2,"result":{}})", R"({"id":2,"result":[]})",
                            R"({"id":2,"result":{"tools":[],"nextCursor":""}})",
                            R"({"id":2,"result":{"tools":[],"nextCursor":5}})"}) {
    // All six replies succeed with an empty page. The missing cursor matters as much as the
    // missing entries, since a caller following cursors would otherwise ask for another page.
    auto empty = tools(reply);
    ASSERT_TRUE(empty) << reply;
    EXPECT_TRUE(empty->items.empty()) << reply;
    EXPECT_EQ(empty->next_cursor, std::nullopt) << reply;
  }
  // A list member that is an object instead of an array is a failure, unlike a missing one, which
  // reads as an empty page.
  EXPECT_FALSE(tools(R"({"result":{"tools":{"name":"a"}}})"));
  // One bad entry fails the whole page: the valid "a" before it is not returned, and the error
  // text must mention the missing "name".
  auto nameless = tools(R"({"result":{"tools":[{"name":"a"},{"description":"no name"}]}})");
  ASSERT_FALSE(nameless);
  EXPECT_NE(nameless.error().message().find("name"), std::string::npos) << nameless.error().message();

  auto resources = read_listing_page<Resource>(
      json::parse(R"({"result":{"resources":[{"uri":"test://1","mimeType":"text/plain"}]}})"), "resources");
  ASSERT_TRUE(resources);
  EXPECT_EQ(resources->items[0].mime_type, "text/plain");
  // For a resource the required member is "uri"; having a "name" does not make up for it.
  EXPECT_FALSE(read_listing_page<Resource>(json::parse(R"({"result":{"resources":[{"name":"x"}]}})"), "resources"));
  auto prompts = read_listing_page<Prompt>(
      json::parse(R"({"result":{"prompts":[{"name":"p","arguments":[{"name":"a"}]}]}})"), "prompts");
  ASSERT_TRUE(prompts);
  // A prompt's arguments are kept as the JSON array that arrived, not turned into a type of their
  // own.
  EXPECT_EQ(prompts->items[0].arguments, json::parse(R"([{"name":"a"}])"));
}

// connect() is never called, so each operation must return the same error and none may start a
// gateway by itself.
TEST(DockerGateway, EveryOperationNeedsAConnection) {
  DockerGatewayMCPConnection connection("fetch", gateway_type({"fetch"}));
  EXPECT_FALSE(connection.is_connected());
  EXPECT_EQ(connection.shared_process(), nullptr);
  const std::string want = "Not connected to Docker Gateway";
  EXPECT_EQ(connection.initialize().error().message(), want);
  EXPECT_EQ(connection.send_notification().error().message(), want);
  EXPECT_EQ(connection.list_tools().error().message(), want);
  EXPECT_EQ(connection.list_prompts().error().message(), want);
  EXPECT_EQ(connection.list_resources().error().message(), want);
  EXPECT_EQ(connection.call_tool("echo", json::object()).error().message(), want);
  EXPECT_EQ(connection.debug_string(),
            R"(DockerGatewayMCPConnection { server_name: "fetch", docker_servers: ["fetch"], )"
            R"(is_connected: false, has_shared_process: false })");
  // A transport or port in the configuration changes nothing.
  DockerGatewayMCPConnection other("x", db::MCPConnectionType::DockerGateway{{"a", "b"}, "sse", 8811});
  EXPECT_EQ(other.docker_servers(), (std::vector<std::string>{"a", "b"}));
}

// PATH holds only an empty folder, so `docker` cannot be found and start() fails. The failed
// connect must leave no half-made process behind in the connection.
TEST(DockerGateway, StartFailureLeavesTheConnectionUnconnected) {
  testing::TempDir empty;
  testing::ScopedEnv path("PATH", empty.path().c_str());
  DockerGatewayMCPConnection connection("fetch", gateway_type({"fetch"}));
  ASSERT_FALSE(connection.connect());
  EXPECT_FALSE(connection.is_connected());
  EXPECT_EQ(connection.shared_process(), nullptr);
}

// The fake docker of tests/interop first on PATH: it checks its command
// line, writes it to a file and runs the reference server over stdio.
class FakeDocker : public ::testing::Test {
 protected:
  // The environment has to be set before connect(), since the child takes it over when it starts.
  // The old PATH stays behind the fake's folder so that other programs can still be found; PATH
  // must therefore be set when the tests run.
  void SetUp() override {
    const std::string path = std::string(ORV_INTEROP_DIR) + "/fake_docker:" + std::getenv("PATH");
    env_.set("PATH", path.c_str());
    env_.set("FAKE_DOCKER_ARGS", args_file().c_str());
    env_.set("FAKE_DOCKER_SERVERS", nullptr);
    env_.set("DEBUG", nullptr);
  }
  fs::path args_file() const { return dir_.path() / "args"; }

  testing::TempDir dir_;
  testing::EnvGuard env_;
};

TEST_F(FakeDocker, HandshakeCatalogueAndCalls) {
  DockerGatewayMCPConnection connection("fetch", gateway_type({"fetch"}));
  ASSERT_TRUE(connection.connect());
  // The fake writes one argument per line, without the program name. The file can be read right
  // away because start() waits 2 s before it returns.
  EXPECT_EQ(testing::read_file(args_file()), "mcp\ngateway\nrun\n--secrets\ndocker-desktop\n--servers\nfetch\n");
  EXPECT_TRUE(connection.is_connected());
  const std::uint32_t pid = connection.shared_process()->pid();
  EXPECT_TRUE(listed(pid));
  // A second connect keeps the process.
  ASSERT_TRUE(connection.connect());
  EXPECT_EQ(connection.shared_process()->pid(), pid);

  auto init = connection.initialize();
  ASSERT_TRUE(init) << init.error().message();
  // The id counter starts at 0 and is raised before use, so the first request carries 1.
  EXPECT_EQ((*init)["id"], 1);
  EXPECT_EQ((*init)["result"]["protocolVersion"], "2024-11-05");
  ASSERT_TRUE(connection.send_notification());

  auto tools = connection.list_tools();
  ASSERT_TRUE(tools) << tools.error().message();
  auto has = [&](std::string_view name) {
    return std::any_of(tools->begin(), tools->end(), [&](const Tool& t) { return t.name == name; });
  };
  EXPECT_TRUE(has("echo"));
  EXPECT_TRUE(has("get-roots-list"));
  // The server lists the roots tool but not the sampling one, in line with initialize_params(),
  // which declares the roots capability and no sampling.
  EXPECT_FALSE(has("trigger-sampling-request"));
  const auto echo = std::find_if(tools->begin(), tools->end(), [](const Tool& t) { return t.name == "echo"; });
  ASSERT_TRUE(echo->input_schema);
  EXPECT_EQ((*echo->input_schema)["type"], "object");

  // initialize took id 1, tools/list id 2; the notification took none.
  auto call = connection.call_tool("echo", {{"message", "hi"}});
  ASSERT_TRUE(call) << call.error().message();
  // Id 3 also shows that the tool listing took a single page, as each further page would have used
  // up an id.
  EXPECT_EQ((*call)["id"], 3);
  EXPECT_EQ((*call)["jsonrpc"], "2.0");
  EXPECT_EQ((*call)["result"]["content"][0]["text"], "Echo: hi");
  auto sum = connection.call_tool("get-sum", {{"a", 2}, {"b", 3}});
  ASSERT_TRUE(sum);
  EXPECT_EQ((*sum)["result"]["content"][0]["text"], "The sum of 2 and 3 is 5.");

  // An error answer is a value, not a failure.
  auto unknown = connection.call_tool("no-such-tool", json::object());
  ASSERT_TRUE(unknown) << unknown.error().message();
  // Either form of refusal is accepted: a JSON-RPC "error", or a result marked "isError". The
  // order matters, because "result" may only be read when there is no "error".
  EXPECT_TRUE(unknown->contains("error") || (*unknown)["result"].value("isError", false)) << unknown->dump();

  const auto summary = discover_capabilities(connection);
  EXPECT_EQ(summary.tool_count, tools->size());
  EXPECT_TRUE(summary.supports_tools);
  EXPECT_TRUE(summary.supports_prompts);
  EXPECT_TRUE(summary.supports_resources);
  auto resources = connection.list_resources();
  ASSERT_TRUE(resources);
  EXPECT_TRUE(std::all_of(resources->begin(), resources->end(), [](const Resource& r) { return !r.uri.empty(); }));
}

// The connection goes out of scope while `held` still refers to the process, so the child must
// survive it. Dropping `held` then runs the destructor within reset(), which is why the checks
// after it need no wait.
TEST_F(FakeDocker, TheProcessLivesUntilItsLastReference) {
  std::shared_ptr<SharedGatewayProcess> held;
  std::uint32_t pid = 0;
  {
    DockerGatewayMCPConnection connection("fetch", gateway_type({"fetch"}));
    ASSERT_TRUE(connection.connect());
    held = connection.shared_process();
    pid = held->pid();
  }
  EXPECT_TRUE(held->running());
  EXPECT_TRUE(listed(pid));
  held.reset();
  EXPECT_FALSE(listed(pid));
  // A child that has ended but was not waited for keeps its /proc entry, so this also shows that
  // it was reaped.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST_F(FakeDocker, HoldersOnSeveralThreadsEachGetTheirOwnAnswers) {
  DockerGatewayMCPConnection connection("fetch", gateway_type({"fetch"}));
  ASSERT_TRUE(connection.connect());
  ASSERT_TRUE(connection.initialize());
  ASSERT_TRUE(connection.send_notification());
  auto shared = connection.shared_process();
  std::vector<std::thread> threads;
  // One counter per thread: each thread writes only its own element, and they are read after the
  // joins, so no lock is needed.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // The text, such as "2-7", is unique among the 40 calls, so a reply handed to the wrong
        // thread shows up as a mismatch.
        const std::string text = std::to_string(t) + "-" + std::to_string(i);
        const json params = {{"arguments", {{"message", text}}}, {"name", "echo"}};
        // Goes to the shared process directly, because a connection may be used by one thread at a
        // time while the process takes its own lock.
        auto reply = shared->request("tools/call", &params);
        if (!reply || (*reply)["result"]["content"][0]["text"] != "Echo: " + text) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_F(FakeDocker, AGatewayThatExitsFailsTheNextRequestAtOnce) {
  DockerGatewayMCPConnection connection("fetch", gateway_type({"fetch"}));
  ASSERT_TRUE(connection.connect());
  ASSERT_TRUE(connection.initialize());
  ::kill(static_cast<pid_t>(connection.shared_process()->pid()), SIGKILL);
  // Wait for the end of its output to be seen, then time the request.
  for (int i = 0; i < 100 && connection.is_connected(); ++i) {
    // Polls for at most 100 times 20 ms, about 2 s, as the kill takes effect asynchronously.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(connection.is_connected());
  const auto started = std::chrono::steady_clock::now();
  auto tools = connection.list_tools();
  ASSERT_FALSE(tools);
  // The 5 s bound is far below the 30 s reply wait, so passing it means the request failed on the
  // ended output and not by time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(tools.error().message(), "Empty response from Docker Gateway (read 0 bytes)");
}

TEST_F(FakeDocker, EmptyServerListAndWrongCommandLine) {
  // The fake exits at once unless it gets the command line it expects.
  env_.set("FAKE_DOCKER_SERVERS", "");
  DockerGatewayMCPConnection empty("none", gateway_type({}));
  ASSERT_TRUE(empty.connect());
  // The empty server argument is written as an empty line, hence the two line ends in a row.
  EXPECT_EQ(testing::read_file(args_file()), "mcp\ngateway\nrun\n--secrets\ndocker-desktop\n--servers\n\n");
  ASSERT_TRUE(empty.initialize());

  DockerGatewayMCPConnection wrong("fetch", gateway_type({"fetch"}));
  // FAKE_DOCKER_SERVERS still asks for an empty list, so the fake exits on "fetch". connect()
  // succeeds all the same, since start() does not fail when the child ends early; the first
  // request is what reports it.
  ASSERT_TRUE(wrong.connect());
  auto init = wrong.initialize();
  ASSERT_FALSE(init);
  EXPECT_FALSE(wrong.is_connected());
}

}  // namespace
}  // namespace orv::mcp_client
