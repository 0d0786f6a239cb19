// Catalogue check of required tools and the near-duplicate skill test; see
// catalog_check.h.
#include "skill_proposer/catalog_check.h"

#include <set>

#include <fmt/format.h>

#include "db/database.h"
#include "db/servers.h"
#include "memory/embeddings.h"
#include "skill_proposer/semantic_search.h"
#include "util/text.h"

namespace orv::skill_proposer {

namespace {

// Cosine at which an active skill already covers a proposal.
constexpr double kCoverThreshold = 0.72;

std::string_view strip_quotes(std::string_view text) {
  const auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!text.empty() && quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && quote(text.back())) text.remove_suffix(1);
  return text;
}

std::string not_in_catalog(std::string_view name) {
  return fmt::format("`{}` is not in the catalog or is not active", name);
}

std::string could_not_check(std::string_view entry, const Error& error) {
  return fmt::format("could not check `{}`: {}", entry, error.message());
}

// The message for one server and tool, if any; `inactive_name` is what an
// inactive server is reported as.
std::optional<std::string> check_pair(db::Database& db, std::string_view entry,
                                      std::string_view server, std::string_view tool,
                                      std::string_view inactive_name) {
  auto facts = db.tool_availability(server, tool);
  if (!facts) return could_not_check(entry, facts.error());
  if (!facts->server_active) return not_in_catalog(inactive_name);
  if (!facts->tool_enabled)
    return fmt::format("`{}` is available but has no enabled tool `{}`", server, tool);
  return std::nullopt;
}

std::optional<std::string> check_entry(db::Database& db, std::string_view entry) {
  if (const auto slash = entry.find('/'); slash != std::string_view::npos)
    return check_pair(db, entry, entry.substr(0, slash), entry.substr(slash + 1),
                      entry.substr(0, slash));
  // A server alone is enough when it is active.
  auto alone = db.tool_availability(entry, "");
  if (!alone) return could_not_check(entry, alone.error());
  if (alone->server_active) return std::nullopt;
  if (const auto dot = entry.rfind('.'); dot != std::string_view::npos)
    return check_pair(db, entry, entry.substr(0, dot), entry.substr(dot + 1), entry);
  return not_in_catalog(entry);
}

}  // namespace

std::vector<std::string> missing_catalog_tools(db::Database& db,
                                               std::span<const std::string> entries) {
  std::vector<std::string> messages;
  std::set<std::string_view> seen;
  for (const std::string& raw : entries) {
    const std::string_view entry = strip_quotes(util::trim(raw));
    if (entry.empty() || !seen.insert(entry).second) continue;
    if (auto message = check_entry(db, entry)) messages.push_back(std::move(*message));
  }
  return messages;
}

std::optional<std::string> find_covering_skill(db::Database& db, std::string_view name,
                                               std::string_view description) {
  auto query = memory::embeddings::embed_single(fmt::format("{}. {}", name, description));
  if (!query) return std::nullopt;
  auto rows = active_skill_embeddings(db);
  if (!rows) return std::nullopt;
  // The ranking is stable, so the first of equal best scores comes first.
  const auto best = rank_skill_embeddings(*query, *rows, 1);
  if (best.empty() || best.front().score < kCoverThreshold) return std::nullopt;
  return best.front().skill_name;
}

}  // namespace orv::skill_proposer
