// The dispatch's "context" member; see call_context.h.
#include "mcp_server/call_context.h"

#include <cmath>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "brain/presence.h"
#include "db/database.h"
#include "mcp_server/context.h"
#include "memory/search_result.h"
#include "memory/vault_resolve.h"
#include "memory/vaults.h"
#include "util/json_instances.h"
#include "util/text.h"
#include "workspace_loader/workspace_loader.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json presence_json(const brain::Presence& presence) {
  return json{{"activity_type", optional_text(presence.activity_type)},
              {"cwd", presence.cwd},
              {"git_branch", optional_text(presence.git_branch)},
              {"project_name", optional_text(presence.project_name)}};
}

// The block comes from the person's own workspace files, not from any vault,
// so only a client allowed everything sees it.
std::string workspace_summary(const ServerContext& context) {
  if (context.profile != "full") return {};
  const workspace_loader::WorkspaceLoader loader{
      .root = workspace_loader::workspace_dir(), .max_chars_per_file = 20000, .total_max_chars = 24000};
  auto rendered = workspace_loader::render_context(loader);
  return rendered ? std::move(*rendered) : std::string();
}

// The chunk ids the context's vault holds now.
Result<std::unordered_set<std::string>> vault_members(db::Database& memory_db, std::string_view name) {
  auto vault = memory::vaults::get_by_name(memory_db, name);
  if (!vault) return fail(std::move(vault).error());
  auto chunks = memory::vaults::resolve(memory_db, *vault);
  if (!chunks) return fail(std::move(chunks).error());
  std::unordered_set<std::string> members;
  for (auto& chunk : *chunks) members.insert(std::move(chunk.id));
  return members;
}

Result<memory_cache::Hits> daemon_miss(std::string_view query, std::size_t limit,
                                       const std::optional<std::string>& scope,
                                       const std::optional<std::string>& project) {
  return memory_cache::daemon_search(query, limit, scope, project);
}

// Every failure on the way reads as no memories: the context is a hint
// beside the tool's own answer, never a reason for the call to fail.
json memories(const ServerContext& context, const brain::Presence& presence, std::string_view query,
              const memory_cache::MissSearch& search) {
  json out = json::array();
  db::Database* memory_db = context.memory_db ? context.memory_db.get() : context.db.get();
  if (memory_db == nullptr || util::trim(query).empty()) return out;
  // The transports keep only the protocol's own members of a result for any
  // other profile, so its memories would be searched for nobody.
  if (context.profile != "full") return out;
  // The cache keys no vault, so it holds the unfiltered hits; the filter
  // runs on every answer, cached or not.
  auto hits = memory_cache::search_with_cache(*memory_db, nullptr, presence, query, kContextSearchedHits,
                                              std::nullopt, std::nullopt, search ? search : daemon_miss);
  if (!hits || hits->empty()) return out;
  auto members = vault_members(*memory_db, context.vault);
  if (!members) return out;
  for (const auto& hit : *hits) {
    if (out.size() == kContextMemories) break;
    if (!members->contains(hit.chunk_id)) continue;
    out.push_back(json{{"path", hit.path},
                       {"score", std::isfinite(hit.score) ? json(hit.score) : json(nullptr)},
                       {"text", hit.text}});
  }
  return out;
}

}  // namespace

std::optional<json> call_context(const ServerContext& context, std::string_view query,
                                 const ContextSources& sources) {
  std::filesystem::path folder;
  if (sources.working_folder) {
    folder = *sources.working_folder;
  } else {
    std::error_code ec;
    folder = std::filesystem::current_path(ec);
    if (ec) folder.clear();
  }
  auto presence = brain::Presence::detect(folder);
  if (!presence) return std::nullopt;
  json summary = workspace_summary(context);
  return json{{"memories", memories(context, *presence, query, sources.search)},
              {"presence", presence_json(*presence)},
              {"workspace_summary", std::move(summary)}};
}

void attach_context(json& result, json context) {
  if (result.is_object()) result["context"] = std::move(context);
}

}  // namespace orv::mcp_server
