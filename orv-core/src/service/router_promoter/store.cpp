// The router promoter's statements.
#include "router_promoter/store.h"

#include <utility>

#include "db/database.h"
#include "db/rows.h"

namespace orv::router_promoter {

namespace {

// Finds often accepted routing targets in router_log and stores keyword mappings for them in
// intent_mappings. Each function runs one of these statements inside its own db.with call, so
// nothing spans them as a transaction. Only promotion_candidates reports errors; the other
// functions fold a failure into an empty or false answer.
constexpr std::string_view kCandidatesSql =
    "SELECT target, COUNT(*) AS n\n"
    "FROM router_log\n"
    "WHERE accepted = 1\n"
    "AND (action = 'intent' OR action = 'tool' OR action = 'skill')\n"
    "AND target IS NOT NULL\n"
    "GROUP BY target\n"
    "HAVING n >= ?";
// Grouping happens after the cut and the folding, so previews differing only in ASCII case count
// as one keyword. NULL previews form a group too: three of them outnumber two equal texts, and the
// result is then NULL. A tie leaves the choice to the database.
constexpr std::string_view kTopKeywordSql =
    "SELECT LOWER(SUBSTR(prompt_preview, 1, 50)) AS kw\n"
    "FROM router_log\n"
    "WHERE accepted = 1 AND target = ?\n"
    "GROUP BY kw\n"
    "ORDER BY COUNT(*) DESC\n"
    "LIMIT 1";
constexpr std::string_view kExistsSql =
    "SELECT 1 FROM intent_mappings\n"
    "WHERE keyword = ?\n"
    "OR (server_name = ? AND tool_name = ?)\n"
    "LIMIT 1";
// A plain INSERT, so a keyword already present makes it fail and the existing mapping keeps its
// server, tool and priority.
constexpr std::string_view kInsertSql =
    "INSERT INTO intent_mappings\n"
    "(keyword, server_name, tool_name, priority)\n"
    "VALUES (?, ?, ?, ?)";

// The column numbers follow the SELECT list of kCandidatesSql: target first, then the count.
Result<PromotionCandidate> read_candidate(const db::Statement& st) {
  auto target = db::read_text(st, 0);
  if (!target) return fail(std::move(target).error());
  auto n = db::read_int(st, 1);
  if (!n) return fail(std::move(n).error());
  return PromotionCandidate{std::move(*target), *n};
}

}  // namespace

Result<std::vector<PromotionCandidate>> promotion_candidates(db::Database& db) {
  return db.with([](db::Connection& c) -> Result<std::vector<PromotionCandidate>> {
    // Counting is per target across actions: one accepted intent, one skill and one tool decision
    // for the same target give n = 3, which meets kMinAccepted.
    auto st = c.prepare(kCandidatesSql);
    if (!st) return fail(std::move(st).error());
    if (auto b = st->bind_all(kMinAccepted); !b) return fail(std::move(b).error());
    return db::collect_rows(*st, read_candidate);
  });
}

std::optional<std::string> top_keyword_for_target(db::Database& db, std::string_view target) {
  return db.with([&](db::Connection& c) -> std::optional<std::string> {
    // The result has two layers: the outer one says whether the query ran, the inner one whether
    // it gave text. Returning the inner optional passes its emptiness on.
    auto keyword = c.query_optional_text(kTopKeywordSql, target);
    if (!keyword) return std::nullopt;  // no row, or a failed query
    return *std::move(keyword);         // NULL previews give nothing too
  });
}

bool intent_mapping_exists(db::Database& db, std::string_view keyword, std::string_view server_name,
                           std::string_view tool_name) {
  return db.with([&](db::Connection& c) {
    auto found = c.query_exists(kExistsSql, keyword, server_name, tool_name);
    return found && *found;
  });
}

bool insert_promoted_mapping(db::Database& db, std::string_view keyword, std::string_view server_name,
                             std::string_view tool_name) {
  return db.with([&](db::Connection& c) {
    // On success this holds the number of changed rows, so true needs both a clean run and at
    // least one row.
    auto changed = c.execute(kInsertSql, keyword, server_name, tool_name,
                             static_cast<std::int64_t>(kPromotedPriority));
    return changed && *changed > 0;
  });
}

}  // namespace orv::router_promoter
