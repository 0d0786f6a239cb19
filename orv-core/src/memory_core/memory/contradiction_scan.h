// The contradiction scan: pairs of an import-side and a native-side chunk
// proposed by the candidate lanes, the most promising judged by the LLM up
// to a budget, the rest queued as "candidate" rows up to the queue's room,
// and a per-lane watermark so that the next run compares only pairs with a
// new chunk.
#pragma once

#include <cstdint>

#include "memory/contradiction_queue.h"
#include "memory/contradiction_verdict.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::memory::contradictions {

// ORV_CONTRADICTIONS_MAX_QUEUE: the "candidate" rows beyond which the scan
// queues nothing more; 2000 when unset or unparseable, 0 taken as 0.
std::uint64_t max_queue_from_env();

// One scan of the lane `import_side`|`native_side`. At most
// `max_judgements` LLM calls, made with no lock held; `min_cosine` is the
// cosine lane's minimum; `full` ignores the watermark (which is still
// advanced). The watermark is held back (not written, `scanned_through` =
// `scanned_from`) when the queue overflowed or a judge call failed or
// answered unreadably, so those pairs are compared again next run.
Result<ContradictionReport> scan(db::Database& db, const config::memory_config::MemoryConfig& config,
                                 std::uint64_t max_judgements, double min_cosine, ChunkClass import_side,
                                 ChunkClass native_side, bool full);

}  // namespace orv::memory::contradictions
