// The keyword leg of memory search: the FTS5 match expression built from a
// free-text query, and the bm25-ranked chunks it finds in memory_fts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "memory/search_candidate.h"
#include "util/error.h"

namespace orv::memory::search {

// The match expression for `query`: the whole query as a phrase (up to 16
// words), then its non-stop words and topic widenings OR-ed. Empty when the
// query holds no word. Reads ORV_FTS_MAX_TERMS.
std::string fts_query_terms(std::string_view query);

// One word as an FTS5 term: quoted when it holds "-" or is an operator.
std::string fts_term(std::string_view word);

// The condition on `memory_chunks mc` that keeps one principal's rows, with
// the principal as host parameter `param` (bind it with bind_principal).
// "1=1" without a principal; the owner's own principal also sees rows that
// carry none.
std::string principal_clause(const std::optional<std::string>& principal, int param);

// Binds the principal of principal_clause; nothing to bind without one.
Status bind_principal(db::Statement& stmt, const std::optional<std::string>& principal, int param);

// How long the keyword leg may run beside the vector legs, in ms.
std::uint64_t fts_deadline_ms();

// The best `limit` chunks for `query`, best first. `principal` is what
// principal_filter resolved. Database errors are returned, not logged.
Result<std::vector<LegHit>> fts_leg(db::Connection& conn, std::string_view query, std::size_t limit,
                                    bool include_archived, const std::optional<std::string>& principal);

// The select items shared by the keyword legs' chunk reads, after
// "mc.id, mc.path, mc.text,".
inline constexpr std::string_view kLegSelectTail =
    "COALESCE(julianday('now') - julianday(COALESCE(mc.valid_at, mc.created_at)), 3650.0) AS "
    "recency_days, COALESCE(mc.scope, 'web') AS scope, mc.chunk_tag AS chunk_tag, "
    "COALESCE(mc.valid_at, mc.created_at) AS created_at, COALESCE(mc.pinned, 0) AS pinned, "
    "mc.project_id AS project_id";

// The filters every keyword leg applies to a chunk: superseded and
// invalidated texts out.
inline constexpr std::string_view kLegLiveFilter =
    "mc.text NOT LIKE '[SUPERSEDED]%' AND mc.text NOT LIKE '- [SUPERSEDED]%' "
    "AND (mc.invalid_at IS NULL OR mc.invalid_class IN ('duplicate', 'replaced'))";

// "1 = 1" with archived rows admitted, else only live or pinned rows.
std::string_view archived_clause(bool include_archived);

// The keyword legs' chunk read: "SELECT mc.id, mc.path, mc.text, " and
// kLegSelectTail from memory_chunks where `key_condition` holds, with
// kLegLiveFilter and archived_clause applied.
std::string leg_chunk_select(std::string_view key_condition, bool include_archived);

// Whether an environment switch is on: off only for exactly "0", "no",
// "off" or "false".
bool switch_on(std::string_view name);

}  // namespace orv::memory::search
