// The full "tools/list" catalogue: order, schema shapes that assistant
// clients accept, the vault in the memory descriptions, and the written
// bytes of the definitions whose types and key order matter on the wire.
#include "mcp_server/catalogue.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "mcp_server/context.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

const json* find_tool(const json& list, std::string_view name) {
  for (const auto& t : list)
    if (t.at("name") == name) return &t;
  return nullptr;
}

const json& tool(const json& list, std::string_view name) {
  const json* found = find_tool(list, name);
  EXPECT_NE(found, nullptr) << name;
  static const json none = json::object();
  return found ? *found : none;
}

TEST(Catalogue, ListsTheTwentyNineToolsInCatalogueOrder) {
  const std::vector<std::string> expected{
      "qc_system_analysis",     "qc_code_analysis",        "qc_error_debugging",
      "qc_comprehensive_analysis", "qc_server_tool",       "qc_intelligent_query",
      "qc_server_status",       "qc_load_skill",           "qc_list_skills",
      "qc_memory_search",       "qc_memory_context",       "qc_remember",
      "qc_brief",               "qc_doc_list",             "qc_doc_read",
      "qc_entities_lookup",     "qc_search_skills",        "qc_schedule_add",
      "qc_remind",              "qc_schedule_list",        "qc_schedule_cancel",
      "qc_schedule_pause",      "qc_schedule_resume",      "qc_skills_create",
      "qc_workspace_read_file", "qc_workspace_write_file", "qc_workspace_run_command",
      "qc_workspace_list_dir",  "qc_workspace_append_file"};
  const json list = tool_definitions("portable");
  ASSERT_TRUE(list.is_array());
  std::vector<std::string> names;
  for (const auto& t : list) names.push_back(t.at("name"));
  EXPECT_EQ(names, expected);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  std::vector<std::string> declared(catalogue_tool_names().begin(), catalogue_tool_names().end());
  EXPECT_EQ(declared, expected);
}

// Assistant APIs refuse a tool whose schema is not a plain object schema at
// the top; one such tool can make a client drop the whole server.
TEST(Catalogue, EverySchemaIsAPlainObjectSchema) {
  for (const auto& t : tool_definitions("portable")) {
    const std::string name = t.at("name");
    SCOPED_TRACE(name);
    EXPECT_EQ(t.size(), 3u);
    EXPECT_TRUE(t.at("description").is_string());
    EXPECT_EQ(name.rfind("qc_", 0), 0u);
    const json& schema = t.at("inputSchema");
    EXPECT_EQ(schema.at("type"), "object");
    EXPECT_TRUE(schema.at("properties").is_object());
    for (const char* key : {"oneOf", "anyOf", "allOf"}) EXPECT_FALSE(schema.contains(key)) << key;
    for (const auto& [key, _] : schema.items())
      EXPECT_TRUE(key == "type" || key == "properties" || key == "required") << key;
    if (schema.contains("required")) {
      for (const auto& arg : schema.at("required"))
        EXPECT_TRUE(schema.at("properties").contains(arg.get<std::string>())) << arg;
    }
  }
}

// "required" absent, present and empty, or a list in the given order: the
// three are different schemas to a client.
TEST(Catalogue, RequiredKeyPerTool) {
  const json absent = "absent";
  const std::vector<std::pair<std::string, json>> cases{
      {"qc_system_analysis", absent},
      {"qc_code_analysis", absent},
      {"qc_error_debugging", {"error_message"}},
      {"qc_comprehensive_analysis", {"query"}},
      {"qc_server_tool", {"server_name", "tool_name"}},
      {"qc_intelligent_query", {"query"}},
      {"qc_server_status", absent},
      {"qc_load_skill", absent},
      {"qc_list_skills", absent},
      {"qc_memory_search", {"query"}},
      {"qc_memory_context", {"topic"}},
      {"qc_remember", {"text"}},
      {"qc_brief", json::array()},
      {"qc_doc_list", absent},
      {"qc_doc_read", {"id"}},
      {"qc_entities_lookup", absent},
      {"qc_search_skills", {"keyword"}},
      {"qc_schedule_add", {"query", "schedule"}},
      {"qc_remind", {"text", "at"}},
      {"qc_schedule_list", json::array()},
      {"qc_schedule_cancel", json::array()},
      {"qc_schedule_pause", json::array()},
      {"qc_schedule_resume", json::array()},
      {"qc_skills_create", {"name", "display_name", "prompt_template"}},
      {"qc_workspace_read_file", {"path"}},
      {"qc_workspace_write_file", {"path", "content"}},
      {"qc_workspace_run_command", {"command"}},
      {"qc_workspace_list_dir", absent},
      {"qc_workspace_append_file", {"path", "line"}},
  };
  const json list = tool_definitions("portable");
  ASSERT_EQ(cases.size(), list.size());
  for (const auto& [name, required] : cases) {
    const json& schema = tool(list, name).at("inputSchema");
    if (required == absent)
      EXPECT_FALSE(schema.contains("required")) << name;
    else
      EXPECT_EQ(schema.value("required", json()), required) << name;
  }
}

// Whole definitions as written: key order, JSON types of defaults, UTF-8
// as is, escaped quotes.
TEST(Catalogue, WrittenDefinitions) {
  const json list = tool_definitions("portable");
  const std::vector<std::pair<std::string, std::string>> cases{
      {"qc_code_analysis",
       R"j({"description":"📊 **RECOMMENDED**: Intelligent codebase analysis with parallel execution. Analyzes code structure, finds issues, searches solutions simultaneously. 90% faster than sequential analysis.","inputSchema":{"properties":{"include_research":{"default":true,"description":"Include online research for found issues","type":"boolean"},"path":{"default":"./","description":"Path to analyze (default: current directory)","type":"string"}},"type":"object"},"name":"qc_code_analysis"})j"},
      {"qc_server_tool",
       R"j({"description":"🔧 **ADVANCED**: Access individual tools from LD4-managed MCP servers. Use only when you need specific functionality not covered by intent-based tools above. Note: Sequential execution may be slower than parallel intent-based tools.","inputSchema":{"properties":{"args":{"default":{},"description":"Tool arguments (varies by tool)","type":"object"},"server_name":{"description":"MCP server name (e.g., 'mcp-monitor', 'chrome-devtools', 'filesystem-docs')","type":"string"},"tool_name":{"description":"Tool name from that server (e.g., 'get_cpu_info', 'analyze_codebase', 'read_multiple_files')","type":"string"}},"required":["server_name","tool_name"],"type":"object"},"name":"qc_server_tool"})j"},
      {"qc_system_analysis",
       R"j({"description":"🔍 **RECOMMENDED**: Comprehensive system analysis with parallel MCP execution. Runs CPU, memory, disk analysis simultaneously. 85% faster than individual calls.","inputSchema":{"properties":{"analysis_type":{"default":"all","description":"Type of system analysis to perform","enum":["performance","health","resources","processes","all"],"type":"string"}},"type":"object"},"name":"qc_system_analysis"})j"},
      {"qc_load_skill",
       R"j({"description":"🎓 Load an orv skill by name or file path. Skills provide expert workflow guidance with stopping points for user control.","inputSchema":{"properties":{"file_path":{"description":"Absolute path to skill file (alternative to skill_name)","type":"string"},"skill_name":{"description":"Name of the skill to load (e.g., 'hello', 'mastery', 'backend-architect')","type":"string"}},"type":"object"},"name":"qc_load_skill"})j"},
      {"qc_server_status",
       R"j({"description":"Get status of all connected MCP servers","inputSchema":{"properties":{},"type":"object"},"name":"qc_server_status"})j"},
      {"qc_schedule_add",
       R"j({"description":"⏰ Add a scheduled task. Use for self-scheduling (e.g. 'qo autonomous continue' in 4h). Schedule: cron, 'every 1h', 'at 09:00', or 'in 4h' (one-shot).","inputSchema":{"properties":{"name":{"description":"Task name (optional)","type":"string"},"one_shot":{"description":"Remove after first run (default for 'in Nh')","type":"boolean"},"query":{"description":"Payload to run (e.g. \"qo 'autonomous continue'\")","type":"string"},"schedule":{"description":"When: cron, 'every 1h', 'at 09:00', or 'in 4h'","type":"string"}},"required":["query","schedule"],"type":"object"},"name":"qc_schedule_add"})j"},
      {"qc_remind",
       R"j({"description":"⏰ Set a reminder that TEXTS the person's phone at a time (and shows in their orv chat). Use for 'remind me…', 'wake me up at…', 'text me at…' — never a sleep/curl script. at: 'HH:MM', 'YYYY-MM-DD HH:MM', or 'in 20m'.","inputSchema":{"properties":{"at":{"description":"'HH:MM', 'YYYY-MM-DD HH:MM', or 'in 20m' / 'in 2h'","type":"string"},"text":{"description":"The reminder text, written to the person","type":"string"}},"required":["text","at"],"type":"object"},"name":"qc_remind"})j"},
      {"qc_workspace_list_dir",
       R"j({"description":"List directory in orv project.","inputSchema":{"properties":{"path":{"type":"string"}},"type":"object"},"name":"qc_workspace_list_dir"})j"},
      {"qc_workspace_run_command",
       R"j({"description":"Run shell command in project directory. Returns stdout, stderr, exit_code.","inputSchema":{"properties":{"command":{"type":"string"},"timeout_secs":{"type":"integer"}},"required":["command"],"type":"object"},"name":"qc_workspace_run_command"})j"},
      {"qc_entities_lookup",
       R"j({"description":"Look up PEOPLE, organisations and projects the user's memory has already resolved (vault \"portable\"). Give names (attendees, a company, a project) and get, per name, whether memory knows it and its newest facts, each tagged [chunk:<id>] so you can cite it. A name memory does not know comes back as `no memory of` — say so; never invent. Nothing is written.","inputSchema":{"properties":{"kinds":{"description":"With top: comma-separated kinds (default person,org,project)","type":"string"},"names":{"anyOf":[{"items":{"type":"string"},"type":"array"},{"type":"string"}],"description":"Names to resolve — a JSON array of strings, or one string with names separated by newlines or commas"},"text":{"description":"Optional free text (e.g. a calendar event list) — attendee displayName/email values and any capitalised names inside it are looked up too","type":"string"},"top":{"description":"Instead of names: the N people/orgs/projects memory ranks highest this week (1-25), with their facts — \"who mattered this week\"","type":"number"},"top_k":{"description":"Facts per resolved name (1-50, default 8)","type":"number"}},"type":"object"},"name":"qc_entities_lookup"})j"},
      {"qc_brief",
       R"j({"description":"The user's latest orv briefing: what they're working on, what needs their attention, what orv did for them. Use when the user asks what they were doing, what is pending, or for a summary of recent work across their AI tools.","inputSchema":{"properties":{},"required":[],"type":"object"},"name":"qc_brief"})j"},
  };
  for (const auto& [name, written] : cases) EXPECT_EQ(tool(list, name).dump(), written) << name;
}

TEST(Catalogue, SkillCreationSchema) {
  const json list = tool_definitions("portable");
  const json& props = tool(list, "qc_skills_create").at("inputSchema").at("properties");
  EXPECT_EQ(props.size(), 14u);
  EXPECT_EQ(props.at("history_window").dump(),
            R"j({"default":0,"description":"Number of prior turns to inject into the rendered prompt. 0 = stateless (default). Phase 2 wires the actual injection.","maximum":50,"minimum":0,"type":"integer"})j");
  EXPECT_EQ(props.at("ephemeral").at("default").dump(), "false");
  EXPECT_EQ(props.at("output_format").dump(),
            R"j({"default":"markdown","enum":["markdown","json","plain"],"type":"string"})j");
  EXPECT_EQ(props.at("stopping_points").at("type").dump(), R"(["array","object","null"])");
  EXPECT_FALSE(props.at("stopping_points").contains("items"));
  EXPECT_EQ(props.at("required_tools").at("items"), json({{"type", "string"}}));
  // The argument registers a real task; the text claims nothing else.
  EXPECT_EQ(props.at("schedule_cron").dump(),
            R"j({"description":"Optional cron expression","type":["string","null"]})j");
  EXPECT_EQ(props.at("schedule_timezone").at("description"),
            "IANA zone `schedule_cron` is written in — use when the time means a PLACE (\"9am in "
            "London\") rather than the owner's own clock. Omit to follow whoever owns the schedule.");
  for (const char* nullable : {"delivery_target", "parameters_json", "prefer_model", "schedule_cron"})
    EXPECT_EQ(props.at(nullable).at("type").back(), "null") << nullable;

  const std::string pattern = props.at("name").at("pattern");
  EXPECT_EQ(pattern, "^[a-z][a-z0-9-]{2,40}$");
  const RE2 re(pattern);
  const std::vector<std::pair<std::string, bool>> names{
      {"daily-competitor-intel", true}, {"abc", true},          {"a" + std::string(40, 'b'), true},
      {"ab", false},                    {"a" + std::string(41, 'b'), false},
      {"1abc", false},                  {"-abc", false},        {"aBc", false}};
  for (const auto& [name, matches] : names) EXPECT_EQ(RE2::FullMatch(name, re), matches) << name;
}

TEST(Catalogue, WorkspaceArgumentsCarryNoDescriptionOrDefault) {
  const json list = tool_definitions("portable");
  for (const char* name : {"qc_workspace_read_file", "qc_workspace_write_file",
                           "qc_workspace_run_command", "qc_workspace_list_dir",
                           "qc_workspace_append_file"}) {
    for (const auto& [arg, schema] : tool(list, name).at("inputSchema").at("properties").items())
      EXPECT_EQ(schema.size(), 1u) << name << "." << arg << ": " << schema.dump();
  }
  EXPECT_FALSE(tool(list, "qc_schedule_add").at("inputSchema").at("properties").at("one_shot").contains("default"));
}

// Only the five memory-reading descriptions depend on the vault, which
// stands between double quotes as given, escaped only when written.
TEST(Catalogue, VaultNamedInFiveDescriptions) {
  const std::set<std::string> named{"qc_memory_search", "qc_memory_context", "qc_doc_list",
                                    "qc_doc_read", "qc_entities_lookup"};
  const json a = tool_definitions("portable");
  const json b = tool_definitions("work");
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string name = a[i].at("name");
    const std::string da = a[i].at("description");
    const std::string db = b[i].at("description");
    if (named.count(name)) {
      EXPECT_NE(da.find("\"portable\""), std::string::npos) << name;
      EXPECT_NE(db.find("\"work\""), std::string::npos) << name;
    } else {
      EXPECT_EQ(a[i], b[i]) << name;
    }
    EXPECT_EQ(a[i].at("inputSchema"), b[i].at("inputSchema")) << name;
  }
  EXPECT_EQ(tool(a, "qc_memory_search").at("description"),
            "Search the user's personal orv memory (vault-scoped: only the \"portable\" vault is "
            "visible). Returns ranked memory snippets. Use when you need facts, preferences, or "
            "past decisions about the user.");
  EXPECT_EQ(tool(a, "qc_doc_read").at("description"),
            "Read a document from the user's library (vault \"portable\" only). Pass the `id` "
            "from qc_doc_list. Optionally pass `section` to fetch only the parts matching it — "
            "prefer that for long documents; you can call again with a different section if the "
            "first read was not what you needed.");

  const json odd = memory_tool_schemas(R"(a"b\cé)");
  EXPECT_NE(odd[1].at("description").get<std::string>().find(R"((vault "a"b\cé" only))"),
            std::string::npos);
  EXPECT_NE(odd[1].dump().find(R"((vault \"a\"b\\cé\" only))"), std::string::npos);
  const json empty = doc_tool_schemas("");
  EXPECT_NE(empty[0].at("description").get<std::string>().find("only the \"\" vault"), std::string::npos);
}

TEST(Catalogue, GroupsMatchTheirNameLists) {
  const auto names_of = [](const json& group) {
    std::vector<std::string> names;
    for (const auto& t : group) names.push_back(t.at("name"));
    return names;
  };
  EXPECT_EQ(names_of(memory_tool_schemas("v")),
            (std::vector<std::string>{"qc_memory_search", "qc_memory_context", "qc_remember", "qc_brief"}));
  EXPECT_EQ(names_of(doc_tool_schemas("v")), (std::vector<std::string>{"qc_doc_list", "qc_doc_read"}));
  EXPECT_EQ(names_of(entity_tool_schemas("v")), (std::vector<std::string>{"qc_entities_lookup"}));
}

TEST(Catalogue, ListToolsBranchesOnTheSingleTool) {
  ServerContext full;
  full.vault = "portable";
  const json list = list_tools(full, "work", json(3));
  ASSERT_TRUE(list.is_array());
  EXPECT_EQ(list, tool_definitions("work"));

  ServerContext single;
  single.vault = "portable";
  single.tool = "qc_memory_search";
  const json reply = list_tools(single, "work", json(3));
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply.at("id"), 3);
  ASSERT_EQ(reply.at("result").at("tools").size(), 1u);
  EXPECT_EQ(reply.at("result").at("tools")[0], tool(tool_definitions("portable"), "qc_memory_search"));
}

}  // namespace
}  // namespace orv::mcp_server
