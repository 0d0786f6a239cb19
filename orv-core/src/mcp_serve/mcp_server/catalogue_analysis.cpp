// The analysis, server and skill tools of the catalogue. qc_load_skill takes
// either `skill_name` or `file_path`; its handler checks the pair, so the
// schema carries no top-level "oneOf", which some assistant APIs refuse.
#include "mcp_server/catalogue_parts.h"

#include "util/json_instances.h"

namespace orv::mcp_server::catalogue_parts {

namespace {

constexpr std::string_view kAnalysisServerSkill = R"json([
{"name": "qc_system_analysis",
 "description": "🔍 **RECOMMENDED**: Comprehensive system analysis with parallel MCP execution. Runs CPU, memory, disk analysis simultaneously. 85% faster than individual calls.",
 "inputSchema": {"type": "object", "properties": {
   "analysis_type": {"type": "string", "description": "Type of system analysis to perform",
                     "enum": ["performance", "health", "resources", "processes", "all"], "default": "all"}}}},
{"name": "qc_code_analysis",
 "description": "📊 **RECOMMENDED**: Intelligent codebase analysis with parallel execution. Analyzes code structure, finds issues, searches solutions simultaneously. 90% faster than sequential analysis.",
 "inputSchema": {"type": "object", "properties": {
   "include_research": {"type": "boolean", "description": "Include online research for found issues", "default": true},
   "path": {"type": "string", "description": "Path to analyze (default: current directory)", "default": "./"}}}},
{"name": "qc_error_debugging",
 "description": "🐛 **RECOMMENDED**: Advanced error analysis with parallel MCP execution. Analyzes system state, searches solutions, checks code patterns simultaneously. 95% faster than manual debugging.",
 "inputSchema": {"type": "object", "properties": {
   "context": {"type": "string", "description": "Additional context (file, line number, etc.)"},
   "error_message": {"type": "string", "description": "Error message or description to debug"}},
   "required": ["error_message"]}},
{"name": "qc_comprehensive_analysis",
 "description": "🚀 **RECOMMENDED**: Complete system + code + research analysis with parallel execution. Runs multiple MCP servers simultaneously for comprehensive insights. 85-95% token savings!",
 "inputSchema": {"type": "object", "properties": {
   "context_type": {"type": "string", "description": "Type of analysis to perform",
                    "enum": ["system", "code", "research", "debug", "comprehensive"], "default": "comprehensive"},
   "query": {"type": "string", "description": "Natural language query for comprehensive analysis"}},
   "required": ["query"]}},
{"name": "qc_server_tool",
 "description": "🔧 **ADVANCED**: Access individual tools from LD4-managed MCP servers. Use only when you need specific functionality not covered by intent-based tools above. Note: Sequential execution may be slower than parallel intent-based tools.",
 "inputSchema": {"type": "object", "properties": {
   "args": {"type": "object", "description": "Tool arguments (varies by tool)", "default": {}},
   "server_name": {"type": "string", "description": "MCP server name (e.g., 'mcp-monitor', 'chrome-devtools', 'filesystem-docs')"},
   "tool_name": {"type": "string", "description": "Tool name from that server (e.g., 'get_cpu_info', 'analyze_codebase', 'read_multiple_files')"}},
   "required": ["server_name", "tool_name"]}},
{"name": "qc_intelligent_query",
 "description": "Execute intelligent queries using LD4's dynamic parallel MCP execution",
 "inputSchema": {"type": "object", "properties": {
   "query": {"type": "string", "description": "Natural language query (e.g., 'What's my CPU usage?')"}},
   "required": ["query"]}},
{"name": "qc_server_status",
 "description": "Get status of all connected MCP servers",
 "inputSchema": {"type": "object", "properties": {}}},
{"name": "qc_load_skill",
 "description": "🎓 Load an orv skill by name or file path. Skills provide expert workflow guidance with stopping points for user control.",
 "inputSchema": {"type": "object", "properties": {
   "file_path": {"type": "string", "description": "Absolute path to skill file (alternative to skill_name)"},
   "skill_name": {"type": "string", "description": "Name of the skill to load (e.g., 'hello', 'mastery', 'backend-architect')"}}}},
{"name": "qc_list_skills",
 "description": "📋 List all available orv skills with their metadata (name, description, version, required tools)",
 "inputSchema": {"type": "object", "properties": {}}}
])json";

constexpr std::string_view kSearchSkills = R"json([
{"name": "qc_search_skills",
 "description": "🔍 Search for skills by keyword in name or description",
 "inputSchema": {"type": "object", "properties": {
   "keyword": {"type": "string", "description": "Keyword to search for in skill names and descriptions"}},
   "required": ["keyword"]}}
])json";

}  // namespace

nlohmann::json analysis_server_skill_tools() {
  static const nlohmann::json parsed = parse_fixed(kAnalysisServerSkill);
  return parsed;
}

nlohmann::json search_skills_tool() {
  static const nlohmann::json parsed = parse_fixed(kSearchSkills);
  return parsed;
}

}  // namespace orv::mcp_server::catalogue_parts
