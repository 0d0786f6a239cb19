#include "mcp_server/dispatch.h"

#include <gtest/gtest.h>

#include <map>

#include "mcp_server/catalogue_table.h"
#include "mcp_server/context.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

// The tools in catalogue order, with what each of those not built yet waits for.
const std::vector<std::pair<std::string, std::string>> kTools = {
    {"qc_system_analysis", "the MCP client"},   {"qc_code_analysis", "the MCP client"},
    {"qc_error_debugging", "the MCP client"},   {"qc_comprehensive_analysis", "the brain loader"},
    {"qc_server_tool", "the MCP client"},       {"qc_intelligent_query", "the brain loader"},
    {"qc_server_status", "the MCP client"},     {"qc_load_skill", ""},
    {"qc_list_skills", "the skills registry"},  {"qc_memory_search", "the memory store"},
    {"qc_memory_context", "the memory store"},  {"qc_remember", "the memory store"},
    {"qc_brief", "the memory store"},           {"qc_doc_list", "the memory store"},
    {"qc_doc_read", "the memory store"},        {"qc_entities_lookup", "the memory store"},
    {"qc_search_skills", "the skills registry"}, {"qc_schedule_add", "the scheduler"},
    {"qc_remind", "the scheduler"},             {"qc_schedule_list", "the scheduler"},
    {"qc_schedule_cancel", "the scheduler"},    {"qc_schedule_pause", "the scheduler"},
    {"qc_schedule_resume", "the scheduler"},    {"qc_skills_create", "the skills registry"},
    {"qc_workspace_read_file", ""},             {"qc_workspace_write_file", ""},
    {"qc_workspace_run_command", ""},           {"qc_workspace_list_dir", ""},
    {"qc_workspace_append_file", ""},
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("ORV_PROJECT_PATH", dir_.path().c_str()); }
  Result<std::optional<json>> call(std::string_view name, const json& args = json::object()) {
    return call_tool(args, context_, name, "portable");
  }
  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
  ServerContext context_;
};

TEST_F(Dispatch, KnowsTheTwentyNineToolsInCatalogueOrder) {
  auto names = catalogue_tool_names();
  ASSERT_EQ(names.size(), kTools.size());
  ASSERT_EQ(names.size(), 29u);
  for (std::size_t i = 0; i < kTools.size(); ++i) EXPECT_EQ(names[i], kTools[i].first);
  // Every row reaches the dispatch: a known name never answers "no such tool".
  for (const auto& [name, needs] : kTools) {
    auto r = call(name, json::object());
    EXPECT_TRUE(!r || r->has_value()) << name;
  }
}

TEST_F(Dispatch, ToolsNotBuiltYetSayWhatTheyNeed) {
  for (const auto& [name, needs] : kTools) {
    if (needs.empty()) continue;
    for (const json& args : {json::object(), json{{"query", "x"}, {"id", 1}}}) {
      auto r = call(name, args);
      ASSERT_FALSE(r) << name << " answered " << (*r ? (*r)->dump() : "no such tool");
      EXPECT_EQ(r.error().chain(), name + " is not available in this build yet: it needs " + needs);
    }
  }
}

TEST_F(Dispatch, RunsTheWorkspaceToolsWithoutAContextMember) {
  dir_.write("b.txt", "bee");
  dir_.write("a.txt", "ay");
  const std::map<std::string, std::string> no_arguments = {
      {"qc_workspace_run_command", "command required"},
      {"qc_workspace_read_file", "path required"},
      {"qc_workspace_write_file", "path required"},
      {"qc_workspace_append_file", "path required"},
  };
  for (const auto& [name, error] : no_arguments) {
    for (const json& args : {json::object(), json::array({"a.txt"}), json("a.txt")}) {
      auto r = call(name, args);
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().message(), error) << name << " " << args.dump();
    }
  }
  auto listed = call("qc_workspace_list_dir", json::array());
  ASSERT_TRUE(listed && *listed);
  EXPECT_EQ(**listed, json::parse(R"({"content":[{"text":"a.txt\nb.txt","type":"text"}]})"));

  auto read = call("qc_workspace_read_file", {{"path", "b.txt"}, {"query", "bee"}});
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, json::parse(R"({"content":[{"text":"bee","type":"text"}]})"));
}

TEST_F(Dispatch, NamesMatchByteForByte) {
  for (const char* name : {"qc_nope", "QC_BRIEF", "qc_brief ", " qc_brief", "Qc_remind", "", "qc_",
                           "qc_comprehensive_analysisx", "qc_workspace_list_di"}) {
    auto r = call(name);
    ASSERT_TRUE(r) << name << ": " << r.error().chain();
    EXPECT_EQ(*r, std::nullopt) << name;
  }
}

}  // namespace
}  // namespace orv::mcp_server
