// Regeneration of confused question keys: facts that the memory self-test
// finds search keeps missing get up to three discriminating questions from
// the LLM, appended to their keys (at most six in all; a fact without keys
// gets the new ones as its only keys).
//
// Runs on its caller's thread and blocks for the LLM and the embedder. The
// database's lock is held for the lookups and for each batch's write
// transaction, never while the LLM or the embedder runs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "memory/keygen_prompts.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::memory::keygen {

// Re-keys the visible facts among `chunk_ids` (requested order) in batches
// of 20. `facts` counts the facts that received an answer entry, `keys` the
// questions those entries carried (skipped ones too). Batches stored before
// an error stay.
Result<KeygenCounts> regen_confused_keys(db::Database& db,
                                         const config::memory_config::MemoryConfig& config,
                                         const std::vector<std::string>& chunk_ids);

// The still-failing targets of a self-test regression list
// (`.orv/health-regressions.json`, a JSON array): mem_health::still_failing_ids
// of its entries, sorted, without repeats. A file that
// cannot be read, or is not a JSON array, is an error. (The `mem keygen
// --regen-misses` command reads its targets with this; it lives here since
// domain code may not reach into the command layer.)
Result<std::vector<std::string>> regen_targets(const std::filesystem::path& regressions_file);

}  // namespace orv::memory::keygen
