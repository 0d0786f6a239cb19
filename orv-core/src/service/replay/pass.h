// The `replay` command: without --run the receipt of the last 7 days; with
// it one sampling pass that re-sends recorded turns without their memory,
// has a judge say what the memory added and stores each verdict. A pass is
// opt-in (ORV_REPLAY_ENABLED), needs ORV_REPLAY_HOSTED for a billed
// provider and stays under the daily cap; a declined pass reads no turn and
// makes no call. One process, one model call at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::config::memory_config {
struct MemoryConfig;
}
namespace orv::db {
class Database;
}

namespace orv::replay {

// The tallies of one pass.
struct ReplayPass {
  std::int64_t eligible = 0;
  std::int64_t replayed = 0;
  std::int64_t changed = 0;
  std::int64_t same = 0;
  std::int64_t unknown = 0;
  std::int64_t skipped_unablatable = 0;
  std::int64_t calls = 0;
  std::string provider;
  std::optional<std::string> declined;  // why the pass did not run
};

// Why a pass on `provider` may not run now, or nothing when it may; reads
// the switches and, only when they allow it, today's count in `db`.
// `limit` is set to the turns the pass may record (the cap's rest, at
// most the asked limit).
std::optional<std::string> decline_reason(db::Database& db, const std::string& provider, std::int64_t& limit);

// One pass over at most `limit` turns (the gates already passed). Fails on
// a candidate query or insert error; model failures stay in their turn.
Result<ReplayPass> sampling_pass(db::Database& db, const config::memory_config::MemoryConfig& config,
                                 const std::string& provider, std::int64_t limit);

// The one-line text ("replay: …", no line end) and the JSON of a pass.
std::string render_pass(const ReplayPass& pass);
std::string pass_json(const ReplayPass& pass);

// The command: opens <root>/orv-core.db ("open orv-core.db" over the
// cause), then prints the receipt or runs and prints a pass.
Status run_cycle(const std::filesystem::path& root, bool run, std::size_t limit, bool json);

}  // namespace orv::replay
