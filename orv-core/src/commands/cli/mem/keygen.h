// `mem keygen`: question-key cycles over memory.db until the backlog is
// drained or the asked number of cycles ran, or the regeneration of the
// keys of the facts the memory self-test keeps missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>

#include "memory/keygen_prompts.h"
#include "util/error.h"

namespace orv::cli::mem {

// One key cycle: the facts and keys it handled, or its failure.
using KeygenCycle = std::function<Result<memory::keygen::KeygenCounts>()>;

// Runs `batches` cycles (0 counts as 1). With 2 or more, each cycle prints
// "[keygen] cycle {n}/{count}: {keys} keys / {facts} facts"; a cycle that
// wrote no key prints "[keygen] nothing unkeyed — backlog drained." and ends
// the loop; a failing one writes "[keygen] cycle failed: {causes}" on `err`
// and ends it. Then "[keygen] done — {keys} key(s) across {facts} fact(s)"
// with the totals. Answers the totals.
memory::keygen::KeygenCounts run_keygen_cycles(std::uint32_t batches, const KeygenCycle& cycle,
                                               std::ostream& out, std::ostream& err);

// The command: opens memory.db at `memory_db` (read-write), loads memory.toml
// (defaults when it does not load), then either regenerates the keys of the
// still-failing targets of <root>/.orv/health-regressions.json
// (`regen_misses`) or runs the cycles.
Status keygen(const std::filesystem::path& memory_db, const std::filesystem::path& root,
              std::uint32_t batches, bool regen_misses, std::ostream& out, std::ostream& err);

}  // namespace orv::cli::mem
