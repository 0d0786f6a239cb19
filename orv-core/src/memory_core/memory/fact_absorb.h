// Absorbing word-for-word repeats: after a memory file has been written and
// indexed under a path, every live chunk anywhere in memory whose trimmed
// text equals one of that path's texts joins a set of equals; the best of
// each set stays and the others are superseded as "exact duplicate".
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::fact_groups {

// The number of chunks superseded. The best of a set of equals is the one
// the canonical ranking puts first (pinned, then native over "capture:"
// over "import:", then newest); a pinned chunk is never superseded, and a
// canonical without a tag takes the tag of the first loser that has one.
// The whole call is one write transaction under the lock: a failure leaves
// nothing of it. The prompt cache is emptied after a commit that
// superseded something. A chunk row that cannot be read is skipped with
// one warning line.
Result<std::uint64_t> absorb_exact_duplicates(db::Database& db, std::string_view path);

}  // namespace orv::memory::fact_groups
