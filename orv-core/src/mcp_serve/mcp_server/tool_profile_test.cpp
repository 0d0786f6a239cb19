// Tool profiles: the profile texts, the allow table over the whole
// catalogue, the denial reply and the filters of list and call replies.
#include "mcp_server/tool_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

// The 29 tools in catalogue order and whether Full, Dev and Memory (flag
// off) allow each.
struct Row {
  const char* tool;
  bool full, dev, memory;
};
const std::vector<Row> kCatalogue = {
    {"qc_system_analysis", true, true, false},
    {"qc_code_analysis", true, true, false},
    {"qc_error_debugging", true, true, false},
    {"qc_comprehensive_analysis", true, true, false},
    {"qc_server_tool", true, false, false},
    {"qc_intelligent_query", true, true, false},
    {"qc_server_status", true, true, false},
    {"qc_load_skill", true, true, true},
    {"qc_list_skills", true, true, true},
    {"qc_memory_search", true, true, true},
    {"qc_memory_context", true, true, true},
    {"qc_remember", true, false, false},
    {"qc_brief", true, true, true},
    {"qc_doc_list", true, true, false},
    {"qc_doc_read", true, true, false},
    {"qc_entities_lookup", true, true, true},
    {"qc_search_skills", true, true, false},
    {"qc_schedule_add", true, false, false},
    {"qc_remind", true, false, false},
    {"qc_schedule_list", true, true, false},
    {"qc_schedule_cancel", true, false, false},
    {"qc_schedule_pause", true, false, false},
    {"qc_schedule_resume", true, false, false},
    {"qc_skills_create", true, false, false},
    {"qc_workspace_read_file", true, true, false},
    {"qc_workspace_write_file", true, false, false},
    {"qc_workspace_run_command", true, false, false},
    {"qc_workspace_list_dir", true, true, false},
    {"qc_workspace_append_file", true, false, false},
};

ToolProfile parsed(std::string_view text) {
  auto p = ToolProfile::parse(text);
  EXPECT_TRUE(p) << text;
  return p ? *p : ToolProfile();
}

ToolProfile memory_with_remember() {
  ToolProfile p = parsed("memory");
  p.allow_remember();
  return p;
}

json call(const json& name, std::optional<json> id = json(7)) {
  json m = {{"jsonrpc", "2.0"}, {"method", "tools/call"}, {"params", {{"name", name}}}};
  if (id) m["id"] = *id;
  return m;
}

TEST(ToolProfileParse, AcceptedTextsAndTheirNames) {
  struct Case {
    const char* text;
    ToolProfile profile;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"full", ToolProfile::Full{}, "full"},
      {"  FULL\t", ToolProfile::Full{}, "full"},
      {"dev", ToolProfile::Dev{}, "dev"},
      {"Memory", ToolProfile::Memory{}, "memory"},
      {"custom:qc_brief", ToolProfile::Custom{{"qc_brief"}}, "custom"},
      {"custom:qc_a,,qc_b,", ToolProfile::Custom{{"qc_a", "qc_b"}}, "custom"},
      {"CUSTOM:QC_A, qc_b", ToolProfile::Custom{{"qc_a", "qc_b"}}, "custom"},
      {"custom:qc_a,qc_a", ToolProfile::Custom{{"qc_a", "qc_a"}}, "custom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = ToolProfile::parse(c.text);
    ASSERT_TRUE(p) << p.error().chain();
    EXPECT_EQ(*p, c.profile);
    EXPECT_EQ(p->name(), c.name);
  }
  EXPECT_EQ(memory_with_remember().name(), "memory+remember");
}

TEST(ToolProfileParse, RefusedTexts) {
  struct Case {
    const char* text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"memory+remember", "unknown profile 'memory+remember' (full | dev | memory | custom:a,b)"},
      {"custom", "unknown profile 'custom' (full | dev | memory | custom:a,b)"},
      {"  Bogus ", "unknown profile 'bogus' (full | dev | memory | custom:a,b)"},
      {"", "unknown profile '' (full | dev | memory | custom:a,b)"},
      {"custom:", "custom profile needs at least one tool: custom:qc_a,qc_b"},
      {"custom: , ", "custom profile needs at least one tool: custom:qc_a,qc_b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = ToolProfile::parse(c.text);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), c.message);
  }
}

TEST(ToolProfileAllows, EveryCatalogueToolUnderEachProfile) {
  const ToolProfile full = parsed("full"), dev = parsed("dev"), memory = parsed("memory");
  const ToolProfile remember = memory_with_remember();
  for (const auto& row : kCatalogue) {
    SCOPED_TRACE(row.tool);
    EXPECT_EQ(full.allows(row.tool), row.full);
    EXPECT_EQ(dev.allows(row.tool), row.dev);
    EXPECT_EQ(memory.allows(row.tool), row.memory);
    EXPECT_EQ(remember.allows(row.tool), row.memory || std::string(row.tool) == "qc_remember");
  }
  // Dev is a deny list, Memory an allow list; names compare exactly.
  EXPECT_TRUE(dev.allows("qc_not_a_tool"));
  EXPECT_FALSE(memory.allows("qc_not_a_tool"));
  EXPECT_FALSE(memory.allows("QC_BRIEF"));
  EXPECT_FALSE(parsed("custom:qc_brief").allows("qc_Brief"));
  EXPECT_TRUE(full.allows(""));
  EXPECT_TRUE(dev.allows(""));
  EXPECT_FALSE(memory.allows(""));

  ToolProfile dev_remember = dev;
  dev_remember.allow_remember();
  EXPECT_EQ(dev_remember, dev);
}

TEST(ToolProfileList, RetainKeepsAllowedToolsInCatalogueOrder) {
  json tools = json::array();
  for (const auto& row : kCatalogue) tools.push_back({{"name", row.tool}, {"inputSchema", {}}});
  auto names_under = [&](const ToolProfile& p) {
    json reply = {{"id", 1}, {"jsonrpc", "2.0"}, {"result", {{"tools", tools}}}};
    reply = apply_profile_to_result(p, "tools/list", std::move(reply));
    std::vector<std::string> names;
    for (const auto& t : reply["result"]["tools"]) names.push_back(t["name"]);
    return names;
  };
  std::vector<std::string> dev, memory;
  for (const auto& row : kCatalogue) {
    if (row.dev) dev.push_back(row.tool);
    if (row.memory) memory.push_back(row.tool);
  }
  EXPECT_EQ(names_under(parsed("full")).size(), 29u);
  EXPECT_EQ(names_under(parsed("dev")), dev);
  EXPECT_EQ(dev.size(), 18u);
  EXPECT_EQ(names_under(parsed("memory")), memory);
  EXPECT_EQ(memory.size(), 6u);
  const auto remember = names_under(memory_with_remember());
  EXPECT_EQ(remember, (std::vector<std::string>{"qc_load_skill", "qc_list_skills",
                                                "qc_memory_search", "qc_memory_context",
                                                "qc_remember", "qc_brief", "qc_entities_lookup"}));
  EXPECT_EQ(names_under(parsed("custom:qc_brief")), std::vector<std::string>{"qc_brief"});

  // Entries without a string name go, even under a deny list.
  json odd = json::parse(R"([{"name":"qc_brief"},{"name":3},{},"qc_doc_read",{"name":"qc_x"}])");
  retain_allowed_tools(odd, parsed("dev"));
  EXPECT_EQ(odd, json::parse(R"([{"name":"qc_brief"},{"name":"qc_x"}])"));
}

TEST(ToolProfileCheck, DenialReplyAndWhatPasses) {
  const ToolProfile memory = parsed("memory");
  auto denied = check_profile(memory, call("qc_remind"));
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->dump(),
            R"j({"error":{"code":-32601,"message":"tool 'qc_remind' is not available to this )j"
            R"j(client (profile: memory)"},"id":7,"jsonrpc":"2.0"})j");

  auto without_id = check_profile(memory, call("qc_doc_read", std::nullopt));
  ASSERT_TRUE(without_id);
  EXPECT_TRUE((*without_id)["id"].is_null());
  auto string_id = check_profile(memory, call("qc_doc_read", json("a")));
  ASSERT_TRUE(string_id);
  EXPECT_EQ((*string_id)["id"], "a");

  EXPECT_FALSE(check_profile(parsed("dev"), call("qc_doc_read")));
  EXPECT_FALSE(check_profile(parsed("dev"), call("qc_nope")));
  EXPECT_FALSE(check_profile(parsed("custom:qc_brief"), call("qc_brief")));
  auto capital = check_profile(parsed("custom:qc_brief"), call("qc_Brief"));
  ASSERT_TRUE(capital);
  EXPECT_EQ((*capital)["error"]["message"],
            "tool 'qc_Brief' is not available to this client (profile: custom)");
  auto remember = check_profile(memory_with_remember(), call("qc_remind"));
  ASSERT_TRUE(remember);
  EXPECT_EQ((*remember)["error"]["message"],
            "tool 'qc_remind' is not available to this client (profile: memory+remember)");
  EXPECT_FALSE(check_profile(memory_with_remember(), call("qc_remember")));

  // A call without a string name is the empty name: only Full and Dev pass it.
  const json nameless = json::parse(R"({"id":2,"method":"tools/call","params":{"name":5}})");
  EXPECT_FALSE(check_profile(parsed("full"), nameless));
  EXPECT_FALSE(check_profile(parsed("dev"), nameless));
  auto empty = check_profile(memory, nameless);
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["error"]["message"],
            "tool '' is not available to this client (profile: memory)");

  // Every other method passes, whatever its params.
  for (const char* m : {"tools/list", "initialize", "ping", "notifications/initialized"}) {
    json message = call("qc_remind");
    message["method"] = m;
    EXPECT_FALSE(check_profile(memory, message)) << m;
  }
}

TEST(ToolProfileResult, CallResultsKeepOnlyProtocolMembers) {
  const json reply = json::parse(
      R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"x","type":"text"}],)"
      R"("isError":false,"structuredContent":{"a":1},"_meta":{"m":2},"extra":"drop me"}})");
  json trimmed = json::parse(
      R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"x","type":"text"}],)"
      R"("isError":false,"structuredContent":{"a":1},"_meta":{"m":2}}})");
  EXPECT_EQ(apply_profile_to_result(parsed("full"), "tools/call", reply), reply);
  EXPECT_EQ(apply_profile_to_result(parsed("dev"), "tools/call", reply), trimmed);
  EXPECT_EQ(apply_profile_to_result(parsed("custom:qc_a"), "tools/call", reply), trimmed);
  // Other methods and replies without a usable result pass unchanged.
  EXPECT_EQ(apply_profile_to_result(parsed("dev"), "initialize", reply), reply);
  struct Case {
    const char* method;
    const char* reply;
  };
  for (const auto& c : std::vector<Case>{
           {"tools/list", R"({"error":{"code":-32601,"message":"x"},"id":1,"jsonrpc":"2.0"})"},
           {"tools/call", R"({"error":{"code":-32601,"message":"x"},"id":1,"jsonrpc":"2.0"})"},
           {"tools/list", R"({"id":1,"jsonrpc":"2.0","result":{"tools":"none"}})"},
           {"tools/list", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
           {"tools/call", R"({"id":1,"jsonrpc":"2.0","result":[1]})"},
       }) {
    const json r = json::parse(c.reply);
    EXPECT_EQ(apply_profile_to_result(parsed("memory"), c.method, r), r) << c.reply;
  }
}

}  // namespace
}  // namespace orv::mcp_server
