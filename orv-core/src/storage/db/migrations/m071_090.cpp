// Migrations 71 to 90: the lines they report and the keyword seeding they
// share. The bodies are in m071_080.cpp and m081_090.cpp.
#include "db/migrations/m071_090_steps.h"

#include <array>
#include <cstdint>

namespace orv::db::migration_steps {

namespace {

// Pairs a migration's number with its text. The look-up compares the number, so a line's place in
// the table carries no meaning.
struct Line {
  int version;
  std::string_view text;
};

// The size is deduced from the entries, so a new line needs no count changed. The views point at
// string literals, which live as long as the program.
constexpr std::array kLines = {
    Line{71,
         "Migration 071: automations circuit breaker \u2014 consecutive_failures + "
         "auto_disabled_at"},
    Line{72, "Migration 072: router scaffold \u2014 router_cache + router_log"},
    Line{73,
         "Migration 073: skill-learning loop \u2014 lifecycle cols + "
         "tool_trajectories/skill_embeddings/skill_metrics/skill_audit_log"},
    Line{74, "Migration 074: skill curriculum \u2014 skill_practice_queue"},
    Line{75, "Migration 075: orv-recall memory_store/memory_get intent routes"},
    Line{76, "Migration 076: session_config backfill (supersedes 019/049)"},
    Line{77, "Migration 077: brain server registration + memory-navigation intents"},
    Line{78,
         "Migration 078: brain-console fuzzy intents removed; explicit phrases pass open:true"},
    Line{79, "Migration 079: extraction_queue ledger created"},
    Line{80, "Migration 080: mcp_clients registry created"},
    Line{81, "Migration 081: mcp_egress_audit created"},
    Line{82, "Migration 082: mcp_clients.rate_limit_per_min added"},
    Line{83, "Migration 083: registered orv-board / orv-memory / gmail / ms365"},
    Line{84, "Migration 084: dalle + uml-mcp set inactive (require setup / opt-in)"},
    Line{85, "Migration 085: slack MCP server set inactive (npx + uncredentialed + unvendored)"},
    Line{86, "Migration 086: scheduled_task_runs + turn_receipts created"},
    Line{87, "Migration 087: agent_sessions created (PLAN-SESSION-CONTRACT P1)"},
    Line{88, "Migration 088: turn_receipts.lanes added (PLAN-CONTEXT-COORDINATION P7-0)"},
    Line{89, "Migration 089: server_credentials refresh health columns (QA-B10)"},
    Line{90, "Migration 090: turn_events + turn_event_blobs (PLAN-SEAMS P0d)"},
};

// The upsert leaves the existing row alone unless its holder is gone (not
// the built-in server, and no row in mcp_servers) or, when ?6 is 1, it is
// this very server and tool.
constexpr std::string_view kSeedSql = R"sql(
INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters)
VALUES (?1, ?2, ?3, ?4, ?5)
ON CONFLICT (keyword) DO UPDATE SET
    server_name = excluded.server_name,
    tool_name = excluded.tool_name,
    priority = excluded.priority,
    tool_parameters = excluded.tool_parameters
WHERE (intent_mappings.server_name != 'orv-core'
       AND intent_mappings.server_name NOT IN (SELECT name FROM mcp_servers))
   OR (?6 = 1 AND intent_mappings.server_name = excluded.server_name
       AND intent_mappings.tool_name IS excluded.tool_name)
)sql";

}  // namespace

// Scans the table from the top and returns the first match. For 70 or 91 nothing matches and the
// view is empty, so a caller can tell an unknown number by empty().
std::string_view messages_071_090(int version) {
  for (const auto& line : kLines)
    if (line.version == version) return line.text;
  return {};
}

// Runs one prepared upsert per seed and stops at the first error. It opens no transaction itself,
// so seeds written before the failing one stay until the caller rolls back.
Status seed_keywords(Connection& c, std::string_view server, std::span<const KeywordSeed> seeds,
                     bool refresh_same_tool) {
  auto st = c.prepare(kSeedSql);
  if (!st) return fail(st.error());
  for (const auto& seed : seeds) {
    // The order here must follow ?1 to ?6 in kSeedSql. The flag goes in as 1 or 0 because the
    // statement tests ?6 = 1.
    if (auto b = st->bind_all(seed.keyword, server, seed.tool, std::int64_t{seed.priority},
                              seed.parameters, std::int64_t{refresh_same_tool ? 1 : 0});
        !b)
      return b;
    // A keyword that keeps its row is no error: the upsert's WHERE is false, SQLite changes
    // nothing and the step still succeeds.
    if (auto row = st->step(); !row) return fail(row.error());
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so without
    // this the second seed would fail.
    if (auto r = st->reset(); !r) return r;
  }
  return {};
}

}  // namespace orv::db::migration_steps
