// Hand upkeep of the fact groups for `mem dedup`: the repair that swaps a
// reconcile duplicate pair when the hidden fact says more than the one that
// survived it, and the clear that reverses demotions.
//
// Each operation takes the Database lock once for its whole call and uses
// no SQL transaction, so another process may see a repair half applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::fact_groups {

// One repair: `restored` is the hidden fact that becomes canonical,
// `hidden` the former survivor that the swap hides.
struct DedupSwap {
  std::string restored;
  std::string hidden;
  friend bool operator==(const DedupSwap&, const DedupSwap&) = default;
};

// Every "reconcile: duplicate" member that is hidden behind a live,
// unpinned winner, in query order, that earns a swap: the winner is
// structural and the loser prose, or both or neither are structural and the
// loser has more distinct words; either way only when the loser's word
// surplus (0 when negative) reaches `min_gain`. A structural loser behind
// prose never swaps. With `apply` each swap is written at once (loser
// canonical, winner member, reason "reconcile: duplicate"); a failing write
// ends the call with its error, earlier swaps staying written. Without it
// nothing is written.
Result<std::vector<DedupSwap>> dedup_repair_swaps(db::Database& db, std::uint64_t min_gain, bool apply);

// Appends {"hidden", "restored"} (full texts) per swap, in order, to
// `array`, which must be a JSON array or null.
void dedup_pairs_json(const std::vector<DedupSwap>& swaps, nlohmann::json& array);

// Reverses demotions and returns the number of memory_fact_groups rows
// deleted. With `id`: that chunk is made live again and, when it heads a
// group, so are the group's members (but not one hidden since by `mem
// forget`, class "forgotten"); then every row whose chunk or group is
// `id` goes. Without: every member of a "near_dup" group is made live and
// the "near_dup" rows go; rows of other reasons (reconcile decisions, human
// resolutions) stay, their members hidden. memory_cache is emptied after.
// Only the table's creation and the deletion can fail the call.
Result<std::int64_t> dedup_clear(db::Database& db, std::optional<std::string_view> id);

}  // namespace orv::memory::fact_groups
