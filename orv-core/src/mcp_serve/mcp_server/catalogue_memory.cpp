// The memory, document and entity groups of the catalogue. Five of their
// descriptions name the vault the request may see, in double quotes, so the
// assistant learns which slice of memory it reads; no schema takes a vault.
#include "mcp_server/catalogue.h"

#include <string>

#include "mcp_server/catalogue_parts.h"
#include "util/json_instances.h"

namespace orv::mcp_server {

namespace {

// Definitions without "description": the vault completes them per call.
constexpr std::string_view kMemory = R"json([
{"name": "qc_memory_search",
 "inputSchema": {"type": "object", "properties": {
   "query": {"type": "string", "description": "What to look for"},
   "top_k": {"type": "number", "description": "Max results (1-20, default 8)"}},
   "required": ["query"]}},
{"name": "qc_memory_context",
 "inputSchema": {"type": "object", "properties": {
   "topic": {"type": "string", "description": "Topic to gather context for"}},
   "required": ["topic"]}},
{"name": "qc_remember",
 "inputSchema": {"type": "object", "properties": {
   "text": {"type": "string", "description": "The fact to remember, one or two sentences"}},
   "required": ["text"]}},
{"name": "qc_brief",
 "inputSchema": {"type": "object", "properties": {}, "required": []}}
])json";

constexpr std::string_view kDoc = R"json([
{"name": "qc_doc_list",
 "inputSchema": {"type": "object", "properties": {
   "query": {"type": "string", "description": "Optional — rank cards against this question instead of listing everything"},
   "top_k": {"type": "number", "description": "Max documents (1-20, default 5)"}}}},
{"name": "qc_doc_read",
 "inputSchema": {"type": "object", "properties": {
   "id": {"type": "string", "description": "Document id from qc_doc_list"},
   "section": {"type": "string", "description": "Optional — only return parts matching this (e.g. 'termination', 'p. 12')"},
   "max_chars": {"type": "number", "description": "Truncate at this many characters (default 6000)"}},
   "required": ["id"]}}
])json";

constexpr std::string_view kEntity = R"json([
{"name": "qc_entities_lookup",
 "inputSchema": {"type": "object", "properties": {
   "names": {"description": "Names to resolve — a JSON array of strings, or one string with names separated by newlines or commas",
             "anyOf": [{"type": "array", "items": {"type": "string"}}, {"type": "string"}]},
   "text": {"type": "string", "description": "Optional free text (e.g. a calendar event list) — attendee displayName/email values and any capitalised names inside it are looked up too"},
   "top_k": {"type": "number", "description": "Facts per resolved name (1-50, default 8)"},
   "top": {"type": "number", "description": "Instead of names: the N people/orgs/projects memory ranks highest this week (1-25), with their facts — \"who mattered this week\""},
   "kinds": {"type": "string", "description": "With top: comma-separated kinds (default person,org,project)"}}}}
])json";

std::string quoted_vault(std::string_view before, std::string_view vault, std::string_view after) {
  std::string text;
  text.reserve(before.size() + vault.size() + after.size() + 2);
  text.append(before).append("\"").append(vault).append("\"").append(after);
  return text;
}

}  // namespace

nlohmann::json memory_tool_schemas(std::string_view vault) {
  static const nlohmann::json fixed = catalogue_parts::parse_fixed(kMemory);
  nlohmann::json tools = fixed;
  tools[0]["description"] = quoted_vault(
      "Search the user's personal orv memory (vault-scoped: only the ", vault,
      " vault is visible). Returns ranked memory snippets. Use when you need facts, "
      "preferences, or past decisions about the user.");
  tools[1]["description"] = quoted_vault(
      "Get a ready-to-use context block of the user's relevant personal memory (vault ", vault,
      " only) for a topic. Prefer this over qc_memory_search when you just want background "
      "context to ground your answer.");
  tools[2]["description"] =
      "Save a fact/preference/decision to the user's orv memory. It lands in the reviewed "
      "capture lane (not written directly) — orv distils and ranks it like every other capture.";
  tools[3]["description"] =
      "The user's latest orv briefing: what they're working on, what needs their attention, "
      "what orv did for them. Use when the user asks what they were doing, what is pending, or "
      "for a summary of recent work across their AI tools.";
  return tools;
}

nlohmann::json doc_tool_schemas(std::string_view vault) {
  static const nlohmann::json fixed = catalogue_parts::parse_fixed(kDoc);
  nlohmann::json tools = fixed;
  tools[0]["description"] = quoted_vault(
      "List the user's document library (vault-scoped: only the ", vault,
      " vault is visible). Returns each document's CARD: what it is, the questions it can "
      "answer, and the entities in it. Call this FIRST to decide which document is worth "
      "opening — then read the relevant part with qc_doc_read. Optionally filter with a query.");
  tools[1]["description"] = quoted_vault(
      "Read a document from the user's library (vault ", vault,
      " only). Pass the `id` from qc_doc_list. Optionally pass `section` to fetch only the "
      "parts matching it — prefer that for long documents; you can call again with a different "
      "section if the first read was not what you needed.");
  return tools;
}

nlohmann::json entity_tool_schemas(std::string_view vault) {
  static const nlohmann::json fixed = catalogue_parts::parse_fixed(kEntity);
  nlohmann::json tools = fixed;
  tools[0]["description"] = quoted_vault(
      "Look up PEOPLE, organisations and projects the user's memory has already resolved (vault ",
      vault,
      "). Give names (attendees, a company, a project) and get, per name, whether memory knows "
      "it and its newest facts, each tagged [chunk:<id>] so you can cite it. A name memory does "
      "not know comes back as `no memory of` — say so; never invent. Nothing is written.");
  return tools;
}

}  // namespace orv::mcp_server
