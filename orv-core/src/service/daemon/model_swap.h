// The body of the daemon's "mem-swap-start" command: moves memory.db's
// chunk and question-key vectors to another embedding model in bounded
// slices, one call per slice, and records the new choice once the last
// slice is done and the probe passed.
//
// The re-embedding uses the target model through an embedder of its own:
// the process's query model stays what it was until the drain is done and
// the probe passed, so no search ever compares vectors of two models (the
// vector cache keeps one model's vectors only).
//
// Blocking; run it on the blocking pool. One heavy memory pass runs at a
// time, guarded by JANITORIAL_BUSY.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "memory/janitorial.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::daemon {

// The one flag of the heavy memory passes (memory/janitorial.h).
using memory::janitorial::JANITORIAL_BUSY;

// The two names a swap may target.
inline constexpr std::string_view kSwapTargetBge = "bge-small";
inline constexpr std::string_view kSwapTargetMiniLm = "minilm";

struct MemSwapInput {
  std::filesystem::path root;            // orv-core.db and memory.db lie in it
  std::string target;                    // "bge-small" or "minilm" (checked by the caller)
  std::shared_ptr<db::Database> writer;  // the daemon's memory.db writer
  std::uint64_t max_batches = 50;        // batches one call may re-embed (0 is 1)
};

// What the swap reaches besides the models and files; tests replace it.
struct SwapSeams {
  // The probe's cosine with the target model's embedder; empty: embed the
  // probe key through the query path and the list path and compare.
  std::function<Result<double>()> probe;
};

// One slice of the swap; never fails: every outcome is a reply value
// ({"ok":...,"data":{...}} or {"ok":false,"error":...}). Answers
// {"error":"janitorial busy","ok":false} while another heavy pass holds
// JANITORIAL_BUSY. "persisted" is true only when the choice row was
// written; a failed write says so in "note".
nlohmann::json mem_swap_start(const MemSwapInput& input, const SwapSeams& seams = {});

// Drops the target model a partial drain keeps loaded between calls.
void release_swap_model();

}  // namespace orv::daemon
