// The repair and the clear of the fact groups.
#include "memory/fact_group_upkeep.h"

#include "db/database.h"
#include "memory/fact_group_readers.h"
#include "memory/fact_group_store.h"
#include "memory/text_similarity.h"
#include "util/json_instances.h"

namespace orv::memory::fact_groups {
namespace {

// The query below holds the same literal, and the two must stay equal: a swapped pair stored under
// another reason would no longer be selected by a later repair.
constexpr std::string_view kRepairReason = "reconcile: duplicate";

// Both joins are inner, so a row whose member or winner chunk is gone drops out. A NULL pin counts
// as unpinned.
constexpr std::string_view kDuplicateSupersessionsSql =
    "SELECT loser.id, loser.text, winner.id, winner.text\n"
    "               FROM memory_fact_groups g\n"
    "               JOIN memory_chunks loser  ON loser.id  = g.chunk_id\n"
    "               JOIN memory_chunks winner ON winner.id = g.superseded_by\n"
    "              WHERE g.is_canonical = 0 AND g.superseded_by IS NOT NULL\n"
    "                AND g.reason = 'reconcile: duplicate'\n"
    "                AND loser.invalid_at IS NOT NULL\n"
    "                AND winner.invalid_at IS NULL\n"
    "                AND COALESCE(winner.pinned,0) = 0";

// Whether the hidden text `loser` should take the place of `winner`.
bool earns_swap(std::string_view loser, std::string_view winner, std::uint64_t min_gain) {
  const bool loser_structural = text_similarity::is_structural(loser);
  const bool winner_structural = text_similarity::is_structural(winner);
  const std::size_t loser_words = text_similarity::distinct_word_count(loser);
  const std::size_t winner_words = text_similarity::distinct_word_count(winner);
  // From here on the loser is prose or both texts are of one kind, so the word comparison below
  // only has to deal with equal kinds.
  if (loser_structural && !winner_structural) return false;
  // Prose behind a structural winner skips this test and may even have fewer words: 3 against 4
  // gives a gain of 0, which still swaps when min_gain is 0.
  if (loser_structural == winner_structural && loser_words <= winner_words) return false;
  // The counts are unsigned, so 3 - 4 would wrap to a huge gain and pass every threshold; a
  // deficit therefore becomes 0.
  const std::uint64_t gain = loser_words > winner_words ? loser_words - winner_words : 0;
  return gain >= min_gain;
}

constexpr std::string_view kLiveAgainSql =
    "UPDATE memory_chunks SET invalid_at = NULL, invalid_class = NULL, superseded_at = NULL WHERE id = ?1";
// A canonical id brings its members back with it, except a member that
// `mem forget` hid since: forgetting a site is no demotion to reverse.
constexpr std::string_view kMembersLiveAgainSql =
    "UPDATE memory_chunks SET invalid_at = NULL, invalid_class = NULL, superseded_at = NULL "
    "WHERE id IN (SELECT chunk_id FROM memory_fact_groups WHERE group_id = ?1 AND is_canonical = 0) "
    "AND COALESCE(invalid_class, '') <> 'forgotten'";
// A canonical id matches its own row and, through group_id, those of its members. A plain member's
// id matches only its own row, so the rest of its group stays.
constexpr std::string_view kDeleteOneSql = "DELETE FROM memory_fact_groups WHERE chunk_id = ?1 OR group_id = ?1";
constexpr std::string_view kNearDupLiveAgainSql =
    "UPDATE memory_chunks SET invalid_at = NULL, invalid_class = NULL, superseded_at = NULL "
    "WHERE id IN (SELECT chunk_id FROM memory_fact_groups WHERE reason = 'near_dup' AND is_canonical = 0)";
constexpr std::string_view kDeleteNearDupSql = "DELETE FROM memory_fact_groups WHERE reason = 'near_dup'";

}  // namespace

Result<std::vector<DedupSwap>> dedup_repair_swaps(db::Database& db, std::uint64_t min_gain, bool apply) {
  return db.with([&](db::Connection& c) -> Result<std::vector<DedupSwap>> {
    auto st = c.cached(kDuplicateSupersessionsSql);
    if (!st) return fail(st.error());
    // The rows are read before the loop starts, because record_supersession rewrites the same
    // tables that the query selects from.
    auto rows = read_duplicate_supersessions(*st);
    if (!rows) return fail(rows.error());
    std::vector<DedupSwap> swaps;
    for (const DuplicateSupersessionRow& row : *rows) {
      if (!earns_swap(row.loser_text, row.winner_text, min_gain)) continue;
      // The fields are filled by position, restored first and then hidden. Both are strings, so
      // the compiler would not notice them exchanged.
      swaps.push_back({row.loser_text, row.winner_text});
      if (!apply) continue;
      // The parameters are winner, then loser; passing the old loser first is what turns the pair
      // round.
      if (auto s = record_supersession(c, row.loser_id, row.winner_id, kRepairReason); !s) return fail(s.error());
    }
    return swaps;
  });
}

void dedup_pairs_json(const std::vector<DedupSwap>& swaps, nlohmann::json& array) {
  // Each inner pair begins with a string key, so the JSON library builds an object from the list
  // and not a nested array.
  for (const DedupSwap& swap : swaps) array.push_back({{"hidden", swap.hidden}, {"restored", swap.restored}});
}

Result<std::int64_t> dedup_clear(db::Database& db, std::optional<std::string_view> id) {
  return db.with([&](db::Connection& c) -> Result<std::int64_t> {
    if (auto s = ensure_group_table(c); !s) return fail(s.error());
    // The updates below write the supersession columns, so this has to come before them.
    ensure_supersession_columns(c);
    Result<std::int64_t> removed;
    if (id) {
      // Members first: once the rows are gone nothing names them.
      (void)c.execute_cached(kMembersLiveAgainSql, *id);
      (void)c.execute_cached(kLiveAgainSql, *id);
      removed = c.execute_cached(kDeleteOneSql, *id);
    } else {
      (void)c.execute_cached(kNearDupLiveAgainSql);
      // The count takes in canonical rows and members that were already live, so it can exceed the
      // number of chunks brought back.
      removed = c.execute_cached(kDeleteNearDupSql);
    }
    // A failed deletion returns before the cache is touched; a deletion that matched nothing still
    // empties it.
    if (!removed) return fail(removed.error());
    clear_prompt_cache(c);
    return *removed;
  });
}

}  // namespace orv::memory::fact_groups
