// The memory self-test: samples live facts, has the LLM write fresh
// questions about them, throws out the ones that only repeat a stored key,
// searches memory with the rest, re-tests the remembered misses, stores the
// new misses and records a health row. Before testing, the facts behind
// still-failing misses get their question keys regenerated. The daemon's
// step around it runs it at most once per interval, by the
// "selftest_last_run_at" stamp of orv-core.db.
//
// Blocking (LLM calls, embeddings, searches). One run at a time per
// process: the run holds the janitorial flag and skips with an error while
// another pass holds it. Progress goes to standard error as "[selftest] …".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::mem_health {

// A run that did not fail. A skipped run has `skipped`, its reason and
// zero counts.
struct SelftestOutcome {
  std::optional<std::string> skip_reason;
  double pass_rate = 0.0;
  std::size_t questions = 0;
  std::size_t recovered = 0;
  std::size_t still_failing = 0;
  std::size_t added = 0;
  std::size_t facts = 0;
  bool skipped = false;
};

// How many still-failing facts get new keys: ORV_SELFTEST_MAX_LLM_CALLS
// (an optional "+" and digits) less 4, at least 1; 8 when it is unset or
// not such a number.
std::size_t key_regen_budget(std::optional<std::string_view> setting);

// One run. `memory` is the daemon's shared handle, used only for key
// regeneration; everything else opens `memory_db` itself (the searches
// read-only). The misses file is under `project_root`.
Result<SelftestOutcome> run_selftest(db::Database& memory, const std::filesystem::path& memory_db,
                                     const std::filesystem::path& project_root,
                                     const config::memory_config::MemoryConfig& config);

struct SelftestContext {
  std::filesystem::path project_root;  // the stamp is in project_root/orv-core.db
  std::filesystem::path memory_db;
  db::Database& memory;
  const config::memory_config::MemoryConfig& config;
  std::uint64_t interval_hours = 24;
};

// The daemon's step: skips with "[selftest] skip: last run {h}h ago (< {i}h
// interval)" while the stamp is younger than the interval; else runs the
// test, and stamps `now()` unless the run failed ("[selftest] non-fatal: …").
void selftest_task(const SelftestContext& context,
                   const std::function<std::chrono::system_clock::time_point()>& now =
                       std::chrono::system_clock::now);

}  // namespace orv::mem_health
