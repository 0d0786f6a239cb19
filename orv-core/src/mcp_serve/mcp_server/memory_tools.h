// The memory tools of orv's own MCP server: ranked memory hits, a context
// block on a topic, what memory knows about named people and organisations,
// a note handed to the gateway's capture lane, and the latest heartbeat
// briefing. Every read is limited to the caller's vault; the only write is
// the note, which goes through the gateway rather than the memory store.
//
// Each handler runs its database work on the calling thread with its own
// connection to memory.db, so any number of calls may run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "mcp_server/support.h"
#include "memory/entity_read.h"
#include "util/error.h"

namespace orv::brief_cmd {

// The newest heartbeat briefing: the text and stored time of the newest
// assistant message of conversation "orv-heartbeat" that is neither blank
// nor "HEARTBEAT_OK", with the run count and lens of the last accepted run.
struct Briefing {
  std::string content;
  std::optional<std::string> created_at;
  std::optional<std::int64_t> run_count;
  std::optional<std::string> lens;
};

// Reads <root>/MCP-servers/orv-console/gateway.db read-only (the gateway
// owns it) and <root>/.orv/workspace/heartbeat_last.json. Nothing when the
// gateway has no database yet or no briefing was stored; an error when the
// database cannot be read.
Result<std::optional<Briefing>> latest_heartbeat(const std::filesystem::path& root);

}  // namespace orv::brief_cmd

namespace orv::mcp_server {

struct ServerContext;

// The five tools. Argument errors come before memory.db is looked for.
Result<nlohmann::json> tool_memory_search(const nlohmann::json& arguments, const ServerContext& context);
Result<nlohmann::json> tool_memory_context(const nlohmann::json& arguments, const ServerContext& context);
Result<nlohmann::json> tool_entities_lookup(const nlohmann::json& arguments, const ServerContext& context);
Result<nlohmann::json> tool_remember(const nlohmann::json& arguments, const ServerContext& context);
Result<nlohmann::json> tool_brief(const nlohmann::json& arguments, const ServerContext& context);

// The entity lookup against the vault's chunks only: each fact must come
// from a chunk of `members`; an entity left without one is not found. With
// no names and a `top`, the highest-ranked entities that keep a fact.
Result<std::vector<memory::entities::NameLookup>> vault_entity_lookup(
    db::Database& memory, const std::unordered_set<std::string>& members, const std::vector<std::string>& names,
    std::optional<std::int64_t> top, const std::vector<std::string>& kinds, std::int64_t facts_per_entity);

// The lookup's answer text: one "## …" section per entry, white space
// removed from the end.
std::string render_entity_entries(const std::vector<memory::entities::NameLookup>& entries);

}  // namespace orv::mcp_server
