// The request handler against the real catalogue and dispatch: method
// choice, id echo, the fixed answers' exact text, and the tools/call
// argument errors.
#include "mcp_server/handler.h"

#include <gtest/gtest.h>

#include <string>

#include "mcp_server/context.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

// A failed reply marks the test as failed without stopping it and yields null JSON, so the
// caller's own checks still run. The default context sets no single tool.
json answer(const json& message, const ServerContext& context = {}) {
  auto reply = handle_request(message, Caller{}, context);
  EXPECT_TRUE(reply) << reply.error().chain();
  return reply ? *reply : json();
}

// The default JSON object type sorts its keys, so the dumped text can be compared whole, whatever
// order the handler built its members in.
std::string answer_text(const std::string& line, const ServerContext& context = {}) {
  return answer(json::parse(line), context).dump();
}

// Method names match exactly, so "PING" and "ping " are as unknown as a name never served, and a
// method that is not a string counts as missing. An array is not unpacked as a batch: it gets one
// reply, with a null id because the ids inside its elements are not looked at.
TEST(McpHandler, MessagesWithoutAServedMethodGetMethodNotFoundWithTheirId) {
  const struct {
    const char* message;
    const char* reply;
  } cases[] = {
      {R"({"id":1})", R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":"a","method":1})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":"a","jsonrpc":"2.0"})"},
      {R"({"id":2,"method":"PING"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":2,"method":"ping "})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"prompts/list"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"method":"notifications/initialized"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":null,"jsonrpc":"2.0"})"},
      {R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"}])",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":null,"jsonrpc":"2.0"})"},
      {R"("ping")", R"({"error":{"code":-32601,"message":"Method not found"},"id":null,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_text(c.message), c.reply) << c.message;
}

// Each id is raw JSON text spliced into the message, then compared with the dumped id of the
// reply. The string "7" must therefore keep its quotes and the number 7 must stay bare, and even
// an object id comes back unchanged.
TEST(McpHandler, IdIsEchoedWithItsJsonType) {
  for (const char* id : {R"("7")", "7", "1.5", "null", R"({"k":[1]})", "-3"}) {
    const json reply = answer(json::parse(std::string(R"({"method":"ping","id":)") + id + "}"));
    EXPECT_EQ(reply["id"].dump(), id);
  }
}

// The client offers "2025-06-18" and is still answered with "2024-11-05", which pins down that the
// handler does not negotiate a version.
TEST(McpHandler, InitializeAndPingAnswerTheirFixedText) {
  EXPECT_EQ(
      answer_text(
          R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"x","version":"1"}}})"),
      R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",)"
      R"("serverInfo":{"description":"Lodestar 4 - Universal MCP Server Orchestrator","name":"orv-core","version":"1.0.0"}}})");
  EXPECT_EQ(answer_text(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"),
            R"({"id":7,"jsonrpc":"2.0","result":{}})");
}

// The cases follow the order of the handler's checks. Only a message with no "params" member gets
// the first text; null, an empty object, a numeric name and an array all pass that check and fail
// on the name.
TEST(McpHandler, ToolsCallWithoutParamsOrNameIsInvalidParams) {
  const struct {
    const char* message;
    const char* text;
  } cases[] = {
      {R"({"id":1,"method":"tools/call"})", "Missing 'params' in tools/call request"},
      {R"({"id":1,"method":"tools/call","params":null})", "Missing 'name' in tools/call params"},
      {R"({"id":1,"method":"tools/call","params":{}})", "Missing 'name' in tools/call params"},
      {R"({"id":1,"method":"tools/call","params":{"name":5}})", "Missing 'name' in tools/call params"},
      {R"({"id":1,"method":"tools/call","params":["qc_brief"]})", "Missing 'name' in tools/call params"},
  };
  for (const auto& c : cases) {
    const json reply = answer(json::parse(c.message));
    EXPECT_EQ(reply["error"]["code"], -32602) << c.message;
    EXPECT_EQ(reply["error"]["message"], c.text) << c.message;
    EXPECT_EQ(reply["id"], 1);
  }
}

// Names are not trimmed or folded before the lookup, and the message repeats them as sent, leading
// blank included. The empty name is still a string, so it gets -32601 here and not the -32602 of a
// missing name.
TEST(McpHandler, UnknownToolNamesAreNotFoundExactlyAsSent) {
  for (const char* name : {"qc_nope", " qc_brief", "QC_BRIEF", ""}) {
    const json reply =
        answer(json{{"id", 9}, {"method", "tools/call"}, {"params", {{"name", name}}}});
    EXPECT_EQ(reply["error"]["code"], -32601) << name;
    EXPECT_EQ(reply["error"]["message"], std::string("Tool not found: ") + name);
  }
}

// A query of one blank is trimmed to nothing, so the tool fails before it looks for a memory
// database and the test needs none. The failure arrives under "result", not "error".
TEST(McpHandler, AFailingToolAnswersAnErrorResultTheModelCanRead) {
  const json reply = answer(
      json::parse(R"({"id":3,"method":"tools/call","params":{"name":"qc_memory_search","arguments":{"query":" "}}})"));
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  EXPECT_EQ(reply["result"]["isError"], true);
  // This check must stop the test on failure, because the lines below index the first element.
  ASSERT_EQ(reply["result"]["content"].size(), 1u);
  EXPECT_EQ(reply["result"]["content"][0]["type"], "text");
  EXPECT_EQ(reply["result"]["content"][0]["text"], "'query' is required") << reply.dump();
}

// The context added last comes first in the text: "outer" wraps "inner" and gives "outer: inner".
TEST(McpHandler, ToolErrorResultJoinsTheCauses) {
  EXPECT_EQ(tool_error_result(Error("inner").context("outer")).dump(),
            R"({"content":[{"text":"outer: inner","type":"text"}],"isError":true})");
}

// The count has to change whenever a tool is added to or removed from the catalogue.
TEST(McpHandler, ToolsListIgnoresACursorAndListsAllTools) {
  const json plain = answer(json::parse(R"({"id":1,"method":"tools/list"})"));
  const json cursor =
      answer(json::parse(R"({"id":1,"method":"tools/list","params":{"cursor":"abc"}})"));
  ASSERT_TRUE(plain["result"]["tools"].is_array()) << plain.dump();
  EXPECT_EQ(plain["result"]["tools"].size(), 29u);
  EXPECT_EQ(plain, cursor);
  // "tools" is the sole member of the result, so no cursor for a next page is offered either.
  EXPECT_EQ(plain["result"].size(), 1u);
}

TEST(McpHandler, ASingleToolLimitsTheListButNotTheCalls) {
  testing::TempDir root;
  // The files are written in reverse name order, so the order check at the end cannot pass just
  // because the listing follows creation.
  root.write("b.txt", "b");
  root.write("a.txt", "a");
  testing::EnvGuard env;
  env.set("ORV_PROJECT_PATH", root.path().c_str());

  ServerContext context;
  context.tool = "qc_brief";
  const json list = answer(json::parse(R"({"id":"l","method":"tools/list"})"), context);
  ASSERT_EQ(list["result"]["tools"].size(), 1u) << list.dump();
  EXPECT_EQ(list["result"]["tools"][0]["name"], "qc_brief");
  EXPECT_EQ(list["id"], "l");

  // The context names `qc_brief`, yet a different tool is called under it and must succeed,
  // because the setting narrows the list alone.
  const json called = answer(
      json::parse(R"({"id":2,"method":"tools/call","params":{"name":"qc_workspace_list_dir","arguments":{"path":"."}}})"),
      context);
  ASSERT_TRUE(called.contains("result")) << called.dump();
  EXPECT_FALSE(called["result"].contains("isError")) << called.dump();
  const std::string text = called["result"]["content"][0]["text"];
  EXPECT_LT(text.find("a.txt"), text.find("b.txt")) << text;
}

}  // namespace
}  // namespace orv::mcp_server
