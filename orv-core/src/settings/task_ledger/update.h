// The heartbeat's side of the task ledger: reading the open tasks it shows
// in its prompt, and applying its reply to the ledger afterwards (new items,
// ticks, stale counts, pruning and the cut to the 15 most recently seen).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "task_ledger/task_ledger.h"
#include "util/error.h"

namespace orv::task_ledger {

// The texts of the ledger's open tasks (status exactly "open", text a
// string), in ledger order. A missing ledger gives none without taking the
// lock; a ledger that is not JSON, or has no task array, gives none. Errors:
// the lock's, or the read's.
Result<std::vector<std::string>> read_open_tasks(const TaskLedger& ledger);

// Applies the heartbeat reply `response` to the ledger in one locked
// read-modify-write cycle. `listed` holds the item_title keys of the open
// tasks the prompt showed; `run` is the number of earlier heartbeat runs,
// and the update stamps run + 1. Writes a "[ledger-metrics]" line on
// standard error when the document has a task array.
Status update_ledger_from_response(const TaskLedger& ledger, const std::vector<std::string>& listed,
                                   std::string_view response, std::uint64_t run);

// Removes from `tasks` (a JSON array), keeping the order of the rest, every
// task whose "stale_runs" is an integer above 2, and every "done" task whose
// "last_seen_run" (absent: 0) plus 5 is below run + 1. Returns how many it
// removed.
std::size_t prune(nlohmann::json& tasks, std::uint64_t run);

}  // namespace orv::task_ledger
