// "tools/list" from the built orv-core mcp-server over standard input and
// output: the vault of --vault reaches the catalogue, and --tool narrows
// the list to one tool (or the unknown-tool error) and nothing else.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mcp_server/catalogue.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

using nlohmann::json;

// The reply lines of one server run fed `requests`, one per line.
std::vector<std::string> serve(const std::vector<std::string>& args,
                               const std::vector<std::string>& requests) {
  // Each run has its own project directory, so servers started by one test share no stored state.
  TempDir project;
  RunOptions options = in_project(project.path());
  for (const auto& line : requests) options.input += line + "\n";
  std::vector<std::string> command{"mcp-server"};
  command.insert(command.end(), args.begin(), args.end());
  const RunResult run = run_orv(command, options);
  // A fatal assertion cannot be used in a function that returns a value, so after a failed run the
  // lines are still collected and callers check their count.
  EXPECT_EQ(run.code, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream out(run.out);
  // getline drops the newline and also accepts a last line without one, so line ends are not
  // verified here.
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

constexpr const char* kList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";

// The server's list is compared with the catalogue built in this process for the same vault, so
// the two must agree in content and order. The checks after that pin the count and one
// description, which would hold even if both sides changed together.
TEST(McpToolsList, FullListCarriesTheServersVault) {
  const auto lines = serve({"--vault", "work"}, {kList});
  ASSERT_EQ(lines.size(), 1u);
  const json reply = json::parse(lines[0]);
  const json& tools = reply.at("result").at("tools");
  EXPECT_EQ(tools, mcp_server::tool_definitions("work"));
  // Fatal, because the next checks index the tenth tool.
  ASSERT_EQ(tools.size(), 29u);
  EXPECT_EQ(tools[9].at("name"), "qc_memory_search");
  EXPECT_NE(tools[9].at("description").get<std::string>().find("only the \"work\" vault is visible"),
            std::string::npos);
}

TEST(McpToolsList, SingleToolAnswers) {
  struct Case {
    std::vector<std::string> args;
    std::string reply;
  };
  // Expected replies are whole lines, so key order matters. The name with a trailing space is
  // unknown because it is matched without trimming. A known name that the profile withholds gives
  // an empty list instead of an error.
  const std::vector<Case> cases{
      {{"--tool", "qc_skills_create"},
       R"({"error":{"code":-32601,"message":"Unknown tool: qc_skills_create"},"id":1,"jsonrpc":"2.0"})"},
      {{"--tool", "qc_remind "},
       R"({"error":{"code":-32601,"message":"Unknown tool: qc_remind "},"id":1,"jsonrpc":"2.0"})"},
      // The profile still applies to the one-tool answer.
      {{"--tool", "qc_remind", "--profile", "memory"}, R"({"id":1,"jsonrpc":"2.0","result":{"tools":[]}})"},
      {{"--tool", "qc_workspace_list_dir"},
       R"j({"id":1,"jsonrpc":"2.0","result":{"tools":[{"description":"List directory contents. Path relative to project root.","inputSchema":{"properties":{"path":{"description":"Directory path, default .","type":"string"}},"required":[],"type":"object"},"name":"qc_workspace_list_dir"}]}})j"},
  };
  for (const auto& c : cases) {
    const auto lines = serve(c.args, {kList});
    // The second argument is the tool name, which tells the cases apart when one fails.
    ASSERT_EQ(lines.size(), 1u) << c.args[1];
    EXPECT_EQ(lines[0], c.reply) << c.args[1];
  }

  // The vault has to reach the single-tool answer as well as the full list.
  const auto lines = serve({"--tool", "qc_doc_read", "--vault", "work"}, {kList});
  ASSERT_EQ(lines.size(), 1u);
  const json tools = json::parse(lines[0]).at("result").at("tools");
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_NE(tools[0].at("description").get<std::string>().find("(vault \"work\" only)"),
            std::string::npos);
}

// A name the single-tool catalogue does not know is still callable.
TEST(McpToolsList, SingleToolLeavesCallsAlone) {
  // The same server gets a list request, which --tool answers with an error, and then a call of
  // that very name.
  const auto lines = serve(
      {"--tool", "qc_skills_create"},
      {kList,
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"qc_skills_create","arguments":{}}})"});
  ASSERT_EQ(lines.size(), 2u);
  const json call = json::parse(lines[1]);
  EXPECT_EQ(call.at("id"), 2);
  // A result rather than a protocol error shows that the call reached the tool; its complaint
  // about the missing name comes from the tool's own argument check.
  ASSERT_TRUE(call.contains("result")) << lines[1];
  EXPECT_EQ(call.at("result").at("isError"), true);
  EXPECT_NE(call.at("result").at("content")[0].at("text").get<std::string>().find(
                "'name' is required"),
            std::string::npos)
      << lines[1];
}

}  // namespace
}  // namespace orv::testing
