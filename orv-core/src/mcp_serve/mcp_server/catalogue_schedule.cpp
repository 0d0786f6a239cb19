// The schedule, reminder, skill-creation and workspace tools that close the
// catalogue. qc_skills_create's `schedule_cron` registers a real task, and
// its description says only what the argument is.
#include "mcp_server/catalogue_parts.h"

#include "util/json_instances.h"

namespace orv::mcp_server::catalogue_parts {

namespace {

constexpr std::string_view kScheduleWorkspace = R"json([
{"name": "qc_schedule_add",
 "description": "⏰ Add a scheduled task. Use for self-scheduling (e.g. 'qo autonomous continue' in 4h). Schedule: cron, 'every 1h', 'at 09:00', or 'in 4h' (one-shot).",
 "inputSchema": {"type": "object", "properties": {
   "name": {"type": "string", "description": "Task name (optional)"},
   "one_shot": {"type": "boolean", "description": "Remove after first run (default for 'in Nh')"},
   "query": {"type": "string", "description": "Payload to run (e.g. \"qo 'autonomous continue'\")"},
   "schedule": {"type": "string", "description": "When: cron, 'every 1h', 'at 09:00', or 'in 4h'"}},
   "required": ["query", "schedule"]}},
{"name": "qc_remind",
 "description": "⏰ Set a reminder that TEXTS the person's phone at a time (and shows in their orv chat). Use for 'remind me…', 'wake me up at…', 'text me at…' — never a sleep/curl script. at: 'HH:MM', 'YYYY-MM-DD HH:MM', or 'in 20m'.",
 "inputSchema": {"type": "object", "properties": {
   "at": {"type": "string", "description": "'HH:MM', 'YYYY-MM-DD HH:MM', or 'in 20m' / 'in 2h'"},
   "text": {"type": "string", "description": "The reminder text, written to the person"}},
   "required": ["text", "at"]}},
{"name": "qc_schedule_list",
 "description": "List all scheduled tasks (id, name, schedule, payload, next run).",
 "inputSchema": {"type": "object", "properties": {}, "required": []}},
{"name": "qc_schedule_cancel",
 "description": "Cancel (delete) a scheduled task or reminder by id or exact name. List first if the id is unknown.",
 "inputSchema": {"type": "object", "properties": {
   "id": {"type": "integer", "description": "Task id from qc_schedule_list"},
   "name": {"type": "string", "description": "Exact task name, when the id is not known"}},
   "required": []}},
{"name": "qc_schedule_pause",
 "description": "Pause a scheduled task or reminder (kept, not run) by id or exact name.",
 "inputSchema": {"type": "object", "properties": {
   "id": {"type": "integer", "description": "Task id from qc_schedule_list"},
   "name": {"type": "string", "description": "Exact task name, when the id is not known"}},
   "required": []}},
{"name": "qc_schedule_resume",
 "description": "Resume a paused scheduled task or reminder by id or exact name.",
 "inputSchema": {"type": "object", "properties": {
   "id": {"type": "integer", "description": "Task id from qc_schedule_list"},
   "name": {"type": "string", "description": "Exact task name, when the id is not known"}},
   "required": []}},
{"name": "qc_skills_create",
 "description": "🤖 Create a new LLM-callable skill with its own dedicated chat tab (Skill Console). Use for recurring or scheduled automation with conversational follow-up. Optional schedule_cron registers a real task (skill_run → gateway /chat/skill-fire). Active skills are capped by ORV_SKILLS_SOFT_CAP (default 20; legacy ORV_SKILL_CONSOLE_MAX_ACTIVE). Returns workbench:skill-console:<name> conversation_id.",
 "inputSchema": {"type": "object", "properties": {
   "delivery_mode": {"type": "string", "enum": ["console", "channel", "broadcast", "relay"], "default": "console",
     "description": "Where the skill replies land. 'console' = its own tab (default). 'channel' = post to a connected channel via delivery_target. 'broadcast' = both. 'relay' = text it to the person on the orv line (no delivery_target needed; scheduled runs only look things up and ask before any action)."},
   "delivery_target": {"type": ["string", "null"],
     "description": "Channel id (e.g. 'slack:C123' or 'telegram:456') when delivery_mode != 'console'."},
   "display_name": {"type": "string", "description": "Human-readable name shown in the tab header"},
   "ephemeral": {"type": "boolean", "default": false,
     "description": "If true, the skill auto-deletes after its first reply. Useful for one-shot 'analyze this and disappear' tasks. Cleanup ships with Phase 2."},
   "history_window": {"type": "integer", "minimum": 0, "maximum": 50, "default": 0,
     "description": "Number of prior turns to inject into the rendered prompt. 0 = stateless (default). Phase 2 wires the actual injection."},
   "name": {"type": "string", "pattern": "^[a-z][a-z0-9-]{2,40}$",
     "description": "kebab-case identifier, e.g. 'daily-competitor-intel'"},
   "output_format": {"type": "string", "enum": ["markdown", "json", "plain"], "default": "markdown"},
   "parameters_json": {"type": ["string", "null"],
     "description": "JSON-schema string describing skill parameters for {{param:NAME}} substitution. Phase 3 substitution; recorded now."},
   "prefer_model": {"type": ["string", "null"],
     "description": "Override smart routing for this skill, e.g. 'gpt-5-codex' for code-heavy work or 'claude-opus-4-7' for long-context. Null = use smart routing default."},
   "prompt_template": {"type": "string",
     "description": "The LLM prompt the skill runs each invocation. Placeholders: {{user_message}}, {{history}}, {{param:NAME}}, {{invoke_skill:child|k=v}}, {{invoke_tool:server::tool|args}} (pre-LLM MCP; JSON args may nest braces), {{invoke_script:reg_server::script_name|params}} (pre-LLM; script_registry server/script → orv-script-executor), {{invoke_recall:query|k=5|scope=conversation}} (memory recall; scope=all for principal-wide)."},
   "required_tools": {"type": ["array", "null"], "items": {"type": "string"},
     "description": "MCP tools the skill needs (e.g. ['gmail::messages_list']). Recorded for skill index + future preflight; not enforced in Phase 1."},
   "schedule_cron": {"type": ["string", "null"], "description": "Optional cron expression"},
   "schedule_timezone": {"type": "string",
     "description": "IANA zone `schedule_cron` is written in — use when the time means a PLACE (\"9am in London\") rather than the owner's own clock. Omit to follow whoever owns the schedule."},
   "stopping_points": {"type": ["array", "object", "null"],
     "description": "OPTIONAL (Layer B). Engine-enforced menus: JSON object with `stopping_points` array (same schema as unified AGENT_ACTIONS), or a bare array (wrapped automatically). Each phase shows a numbered menu before the LLM runs the skill prompt."}},
   "required": ["name", "display_name", "prompt_template"]}},
{"name": "qc_workspace_read_file",
 "description": "Read file from orv project (path relative to project root). For headless self-improve.",
 "inputSchema": {"type": "object", "properties": {"path": {"type": "string"}}, "required": ["path"]}},
{"name": "qc_workspace_write_file",
 "description": "Write content to file in orv project.",
 "inputSchema": {"type": "object", "properties": {"content": {"type": "string"}, "path": {"type": "string"}},
   "required": ["path", "content"]}},
{"name": "qc_workspace_run_command",
 "description": "Run shell command in project directory. Returns stdout, stderr, exit_code.",
 "inputSchema": {"type": "object", "properties": {"command": {"type": "string"}, "timeout_secs": {"type": "integer"}},
   "required": ["command"]}},
{"name": "qc_workspace_list_dir",
 "description": "List directory in orv project.",
 "inputSchema": {"type": "object", "properties": {"path": {"type": "string"}}}},
{"name": "qc_workspace_append_file",
 "description": "Append line to file in orv project.",
 "inputSchema": {"type": "object", "properties": {"line": {"type": "string"}, "path": {"type": "string"}},
   "required": ["path", "line"]}}
])json";

}  // namespace

nlohmann::json schedule_workspace_tools() {
  static const nlohmann::json parsed = parse_fixed(kScheduleWorkspace);
  return parsed;
}

}  // namespace orv::mcp_server::catalogue_parts
