// intent-search, backfill-intents, add-synthetics and routing-reset.
#include "cli/servers/intent_embeddings.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "cli/servers/embed.h"
#include "cli/servers/rows.h"
#include "db/database.h"
#include "db/intent_embeddings_admin.h"
#include "db/servers.h"
#include "memory/embeddings.h"
#include "project/output.h"
#include "records/mcp_catalogue.h"
#include "router_v2/semantic_matches.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::servers {
namespace {

using project::print_line;

// Searches, fills and clears the data that routes a query to a tool. A search embeds the query and
// ranks stored vectors against it, with this floor as the lowest score asked for. Two verbs write
// such vectors: one from the enabled tools of servers, one from phrases in a JSON file. Both count
// the rows before and after, so their summaries show the net change beside the number written. The
// last verb removes routing feedback and leaves the vectors alone.
constexpr float kSemanticFloor = 0.3f;

// A failed count reads as 0, so the before and after figures are for display and nothing should be
// decided on them.
std::int64_t count_rows(db::Database& db) { return db.count_intent_embeddings().value_or(0); }

std::string padded(std::string_view name) { return fmt::format("{:<28}", name); }

// Nothing but Unicode white space (a no-break or ideographic space too).
bool blank(std::string_view text) { return util::trim(text).empty(); }

}  // namespace

Status intent_search(db::Database& db, std::string_view query, std::size_t top_k, bool json) {
  auto vector = memory::embeddings::embed_single(query);
  if (!vector) {
    // An embedding failure is reported in the output and the verb still succeeds. The JSON keeps
    // an empty "matches" array, so a reader finds that key in either case.
    if (json) {
      nlohmann::json doc{{"error", vector.error().chain()}, {"matches", nlohmann::json::array()}, {"query", query}};
      print_line(doc.dump());
    } else {
      print_line(fmt::format("embed failed: {}", vector.error().chain()));
    }
    return {};
  }
  // A top_k of 0 is raised to 1, so at least one match is asked for.
  auto found = router_v2::semantic_tool_matches(db, *vector, kSemanticFloor, std::max<std::size_t>(top_k, 1));
  // A failed search is treated like one without matches: the output is an empty array or the hint
  // to backfill.
  std::vector<router_v2::SemanticMatch> matches = found ? std::move(*found) : std::vector<router_v2::SemanticMatch>{};
  if (json) {
    std::vector<IntentHit> hits;
    for (const auto& m : matches) hits.push_back({m.server_name, m.tool_name, static_cast<double>(m.score)});
    nlohmann::json doc{{"matches", intent_rows(hits)}, {"query", query}};
    print_line(doc.dump());
    return {};
  }
  if (matches.empty()) {
    print_line(fmt::format(
        "No semantic matches for \"{}\" \u2014 is intent_embeddings populated? Run `orv-core backfill-intents --apply`.",
        query));
    return {};
  }
  for (const auto& m : matches) print_line(fmt::format("  {:.2f}  {}::{}", m.score, m.server_name, m.tool_name));
  return {};
}

Status backfill_intents(db::Database& db, bool apply, bool skills, const std::optional<std::string>& server) {
  const std::int64_t before = count_rows(db);
  std::vector<std::string> servers;
  // A given name is used as it stands, without a lookup or a check that the server is active.
  if (server) {
    servers.push_back(*server);
  } else {
    auto active = db.list_active_servers();
    if (!active) return fail(std::move(active).error());
    for (auto& row : *active) servers.push_back(std::move(row.name));
  }
  print_line(fmt::format("\U0001F9E0 backfill-intents \u2014 {} server(s){}", servers.size(),
                         apply ? "" : "  (dry-run; pass --apply to write)"));
  std::size_t tool_total = 0;
  std::size_t vector_total = 0;
  for (const auto& name : servers) {
    auto tools = db.list_enabled_server_tools(name);
    // A server whose tools cannot be read, or that has none, is skipped silently but still counts
    // in the server totals printed.
    if (!tools || tools->empty()) continue;
    tool_total += tools->size();
    if (apply) {
      const std::size_t stored = embed_server_tools(db, name, *tools);
      vector_total += stored;
      print_line(fmt::format("  \u2705 {} {} tools \u2192 {} vectors", padded(name), tools->size(), stored));
    } else {
      // The dry run estimates two vectors per tool, so 3 tools show as ≈6; nothing is embedded to
      // find out.
      print_line(fmt::format("  \u2022 {} {} tools (\u2248{} vectors)", padded(name), tools->size(), 2 * tools->size()));
    }
  }
  std::size_t skills_embedded = 0;
  if (skills) {
    // A failed listing of skills counts as none and does not stop the verb.
    const auto names = db::list_active_skill_names(db).value_or(std::vector<std::string>{});
    print_line(fmt::format("\U0001F9E9 skills \u2014 {} in registry", names.size()));
    if (!apply) {
      print_line(fmt::format("  \u2022 would embed up to {} skill(s)", names.size()));
    } else {
      // Embedding skills belongs to the skill proposer, which this build
      // does not have yet; nothing is stored and none is counted.
      print_line("\u26A0\uFE0F  skill embedding is not available in this build yet");
      print_line(fmt::format("  \u2705 embedded {} skill(s) (unchanged skipped)", skills_embedded));
    }
  }
  // The dry run ends here, before the second count, as it has stored no vectors.
  if (!apply) {
    print_line("");
    print_line(fmt::format("(dry-run) would embed \u2248{} tool vectors across {} server(s){}. Re-run with --apply.",
                           2 * tool_total, servers.size(), skills ? " + skills" : ""));
    return {};
  }
  const std::int64_t after = count_rows(db);
  print_line("");
  // The bracketed figure is the change in rows, while vector_total also counts vectors stored
  // again. Going from 100 to 104 rows with 10 vectors stored prints (+4) and 10.
  print_line(fmt::format(
      "\u2705 Done. intent_embeddings: {} \u2192 {} (+{}). {} vectors (re)stored across {} server(s); {} skill(s) "
      "embedded.",
      before, after, after - before, vector_total, servers.size(), skills_embedded));
  // Tools were found yet nothing was stored; without the second condition, servers that simply
  // have no tools would raise this warning too.
  if (vector_total == 0 && tool_total != 0)
    print_line(fmt::format(
        "\u26A0\uFE0F  No vectors stored despite {} tools \u2014 is this build missing the `embed` feature? "
        "(embeddings require it)",
        tool_total));
  return {};
}

Status add_synthetics(db::Database& db, std::string_view file) {
  auto text = util::read_file(std::string(file));
  if (!text) return fail(fmt::format("read {}: {}", file, text.error().chain()));
  auto doc = util::parse_json(*text);
  if (!doc) return fail(fmt::format("parse {}: {}", file, doc.error().chain()));
  // The doubled braces are fmt's escape and print as single ones.
  if (!doc->is_array()) return fail(fmt::format("parse {}: expected a JSON array of {{server, tool, phrases}}", file));
  const std::int64_t before = count_rows(db);
  std::size_t total = 0;
  for (const nlohmann::json& element : *doc) {
    if (!element.is_object()) continue;
    auto server = element.find("server");
    auto tool = element.find("tool");
    // An element without both names as text is skipped without a message, and the rest of the file
    // is still processed.
    if (server == element.end() || tool == element.end() || !server->is_string() || !tool->is_string()) continue;
    const std::string server_name = server->get<std::string>();
    const std::string tool_name = tool->get<std::string>();
    (void)db::delete_synthetic_embeddings(db, server_name, tool_name);
    // The pair's earlier synthetic phrases are cleared just before this, so loading a file again
    // replaces them instead of adding to them. All phrases of one tool belong in one element,
    // since a second element for the same pair clears what the first stored.
    std::size_t stored = 0;
    auto phrases = element.find("phrases");
    if (phrases != element.end() && phrases->is_array()) {
      for (const nlohmann::json& phrase : *phrases) {
        if (!phrase.is_string()) continue;
        const std::string& words = phrase.get_ref<const std::string&>();
        if (blank(words)) continue;
        auto vector = memory::embeddings::embed_single(words);
        // A phrase that cannot be embedded is left out and the next one is tried; the printed
        // count shows how many were stored.
        if (!vector) continue;
        if (db.insert_intent_embedding(server_name, tool_name, "synthetic", words, *vector)) ++stored;
      }
    }
    total += stored;
    print_line(fmt::format("  {}::{} \u2192 {} synthetic phrase(s)", server_name, tool_name, stored));
  }
  const std::int64_t after = count_rows(db);
  print_line("");
  print_line(fmt::format("\u2705 Added {} synthetic embeddings. intent_embeddings: {} \u2192 {}.", total, before, after));
  // The total stays 0 for an empty array, for elements of the wrong shape and for failing
  // embeddings, hence the two suggestions.
  if (total == 0) print_line("\u26A0\uFE0F  Nothing embedded \u2014 check the file shape or the `embed` feature.");
  return {};
}

// The query "all" selects the summary wording for a full clearing; other text is reported as the
// query whose feedback was removed.
Status routing_reset(db::Database& db, std::string_view query) {
  auto removed = db::reset_routing_feedback(db, query);
  // The entry prints the failure as its one "Error: " line and exits 1.
  if (!removed) return fail(std::move(removed).error());
  if (query == "all")
    print_line(fmt::format("Cleared all {} routing feedback entries", *removed));
  else
    print_line(fmt::format("Removed {} feedback entry for \"{}\"", *removed, query));
  return {};
}

}  // namespace orv::cli::servers
