// The single-tool catalogue: one definition looked up by its exact name in
// the tool table, taken from the row's single-tool group. The schedule,
// reminder and workspace tools have texts of their own, kept here.
#include "mcp_server/single_tool.h"

#include <string>

#include "mcp_server/catalogue_table.h"
#include "mcp_server/catalogue_parts.h"
#include "mcp_server/context.h"
#include "util/json_instances.h"
#include "util/jsonrpc.h"

namespace orv::mcp_server {

namespace {

// Builds the JSON-RPC reply that offers a client one tool. A name goes through definition_for to
// its row in the tool table, the row's single-tool group yields the definition, and
// single_tool_reply wraps it as a result or turns a miss into an error. The texts below reach that
// path through catalogue_parts::single_tool_texts, which parses them once and hands out copies.
// The raw string needs its json delimiter, because descriptions such as the one for "query"
// contain a parenthesis followed by a quote, which would end a plain raw string early. The
// backslashes inside are JSON escapes, left for the parser.
constexpr std::string_view kOwnTexts = R"json([
{"name": "qc_schedule_add",
 "description": "⏰ Add a scheduled task. orv can schedule itself (e.g. 'qo autonomous continue' in 4h). Use schedule: cron ('0 * * * *'), 'every 1h', 'at 09:00', or 'in 4h' (one-shot).",
 "inputSchema": {"type": "object", "properties": {
   "name": {"type": "string", "description": "Task name (optional, default: auto)"},
   "one_shot": {"type": "boolean", "description": "If true, task is removed after first run (default: true when schedule is 'in Nh')"},
   "query": {"type": "string", "description": "Payload to run (e.g. \"qo 'autonomous continue'\")"},
   "schedule": {"type": "string", "description": "When to run: cron, 'every 1h', 'at 09:00', or 'in 4h' (one-shot)"}},
   "required": ["query", "schedule"]}},
{"name": "qc_remind",
 "description": "⏰ Set a reminder that TEXTS the person's phone at a time (through their orv line), and also shows in their orv chat. Use this for 'remind me…', 'wake me up at…', 'text me at…' — never a sleep/curl script. at: 'HH:MM' (next time that clock time comes round, in the person's timezone), 'YYYY-MM-DD HH:MM' (that exact local time), or 'in 20m' / 'in 2h'.",
 "inputSchema": {"type": "object", "properties": {
   "at": {"type": "string", "description": "When: 'HH:MM', 'YYYY-MM-DD HH:MM', or 'in 20m' / 'in 2h'"},
   "text": {"type": "string", "description": "What the reminder text says, written to the person (e.g. \"⏰ Time to leave for the dentist.\")"}},
   "required": ["text", "at"]}},
{"name": "qc_schedule_list",
 "description": "List all scheduled tasks (id, name, schedule, payload, next run). Use when user asks to see or list scheduled tasks.",
 "inputSchema": {"type": "object", "properties": {}, "required": []}},
{"name": "qc_schedule_cancel",
 "description": "Cancel (delete) a scheduled task or reminder by id or exact name. Use for 'cancel my reminder', 'stop that schedule', 'delete the Monday task'. List first (qc_schedule_list) if the id is unknown.",
 "inputSchema": {"type": "object", "properties": {
   "id": {"type": "integer", "description": "Task id from qc_schedule_list"},
   "name": {"type": "string", "description": "Task name, when the id is not known (exact match)"}},
   "required": []}},
{"name": "qc_schedule_pause",
 "description": "Pause a scheduled task or reminder (keeps it, stops it running) by id or exact name. Use for 'pause', 'turn off for now', 'skip until I say'.",
 "inputSchema": {"type": "object", "properties": {
   "id": {"type": "integer", "description": "Task id from qc_schedule_list"},
   "name": {"type": "string", "description": "Task name, when the id is not known (exact match)"}},
   "required": []}},
{"name": "qc_schedule_resume",
 "description": "Resume a paused scheduled task or reminder by id or exact name.",
 "inputSchema": {"type": "object", "properties": {
   "id": {"type": "integer", "description": "Task id from qc_schedule_list"},
   "name": {"type": "string", "description": "Task name, when the id is not known (exact match)"}},
   "required": []}},
{"name": "qc_workspace_read_file",
 "description": "Read a file from the orv project. Path is relative to project root. For headless self-improve.",
 "inputSchema": {"type": "object", "properties": {
   "path": {"type": "string", "description": "Path relative to project root"}},
   "required": ["path"]}},
{"name": "qc_workspace_write_file",
 "description": "Write content to a file in the orv project. Path relative to project root.",
 "inputSchema": {"type": "object", "properties": {"content": {"type": "string"}, "path": {"type": "string"}},
   "required": ["path", "content"]}},
{"name": "qc_workspace_run_command",
 "description": "Run a shell command in the project directory. Returns stdout, stderr, exit_code.",
 "inputSchema": {"type": "object", "properties": {
   "command": {"type": "string", "description": "Shell command to run"},
   "timeout_secs": {"type": "integer", "description": "Optional timeout"}},
   "required": ["command"]}},
{"name": "qc_workspace_list_dir",
 "description": "List directory contents. Path relative to project root.",
 "inputSchema": {"type": "object", "properties": {
   "path": {"type": "string", "description": "Directory path, default ."}},
   "required": []}},
{"name": "qc_workspace_append_file",
 "description": "Append a line to a file. Path relative to project root.",
 "inputSchema": {"type": "object", "properties": {"line": {"type": "string"}, "path": {"type": "string"}},
   "required": ["path", "line"]}}
])json";

// Two different misses end in the same nullopt, so the caller can't tell a name without a row from
// a row that has no single-tool group.
std::optional<nlohmann::json> definition_for(std::string_view vault, std::string_view name) {
  const ToolRow* row = find_tool(name);
  // The null row must be tested first, since the second test reads through it. A row with a null
  // group is a tool that exists in the table but is not offered on its own, as with
  // qc_skills_create.
  if (row == nullptr || row->single == nullptr) return std::nullopt;
  // The group is searched with the row's own name, and the vault goes along for definitions whose
  // text mentions it.
  return catalogue_parts::definition_in(row->single, vault, row->name);
}

}  // namespace

// Returns by value, so a caller may change or move from its result without touching the shared
// parsed copy.
nlohmann::json catalogue_parts::single_tool_texts() {
  // Parsed on the first call only; the language makes the initialisation of a local static
  // thread-safe, so concurrent first calls need no lock.
  static const nlohmann::json parsed = parse_fixed(kOwnTexts);
  return parsed;
}

// Has a reply for both outcomes and never reports a miss in another way. For qc_workspace_list_dir
// with id 4 the reply holds "id":4, "jsonrpc":"2.0" and a "result" whose "tools" array has one
// entry.
nlohmann::json single_tool_reply(std::string_view vault, std::string_view tool,
                                 std::optional<nlohmann::json> id) {
  // Settled before the look-up because both replies need it. An absent id and an id that is itself
  // JSON null both end up as null here.
  const nlohmann::json reply_id = id ? std::move(*id) : nlohmann::json(nullptr);
  if (auto definition = definition_for(vault, tool)) {
    // The explicit array call keeps "tools" a list although it has one element, while the outer
    // braces hold one key and value pair and so become an object.
    return util::jsonrpc::result(
        reply_id, nlohmann::json{{"tools", nlohmann::json::array({std::move(*definition)})}});
  }
  // -32601 is JSON-RPC's "method not found" code. The name is echoed as received, so an empty name
  // gives a message that ends right after the colon and space.
  return util::jsonrpc::error(reply_id, -32601, std::string("Unknown tool: ").append(tool));
}

// Of the whole context only the vault is read, so two contexts with the same vault give the same
// reply.
nlohmann::json single_tool_list(const ServerContext& context, std::string_view tool,
                                std::optional<nlohmann::json> id) {
  return single_tool_reply(context.vault, tool, std::move(id));
}

}  // namespace orv::mcp_server
