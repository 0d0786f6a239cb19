// The daemon's entity sweep: once a day, soon after the configured local
// hour, a full rescan of the entity layer with the alias judge; in between,
// at most once per quick interval, a quick rescan that asks no LLM. Each
// sweep that succeeds leaves its end time as a stamp in the metadata table
// of the core file ("entities_last_run_at" for a full sweep,
// "entities_last_quick_at" for a quick one), so a restarted daemon does
// not repeat a recent sweep; a failed sweep leaves no stamp and is retried
// at the next tick.
//
// Thread-safety: the choice is pure; the pass opens its own connections to
// the core file and scans under the memory handle's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace orv::db {
class Database;
}
namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::daemon {

enum class EntitySweep { Full, Quick };

// "Full" or "Quick".
std::string_view sweep_name(EntitySweep sweep);

// Full when `local_hour` is at or past `sweep_hour` and there is no full
// sweep or it is at least 1200 minutes old; else none for a quick interval
// below one minute; else Quick when no sweep is known or the later of the
// two is at least `quick_minutes` old, a time after `now` counting as old;
// else none. Ages are whole minutes, cut toward zero.
std::optional<EntitySweep> entity_sweep_kind(
    std::uint32_t local_hour, std::uint32_t sweep_hour, std::chrono::system_clock::time_point now,
    std::optional<std::chrono::system_clock::time_point> last_full,
    std::optional<std::chrono::system_clock::time_point> last_quick, std::int64_t quick_minutes);

struct EntitySweepContext {
  db::Database& memory;
  const config::memory_config::MemoryConfig& config;  // the alias judge's LLM
  std::filesystem::path root;                         // the core file is root/orv-core.db
  std::uint32_t local_hour = 0;                       // 0 to 23, the person's clock
  std::uint32_t sweep_hour = 12;
  std::int64_t quick_minutes = 60;
};

// One tick of the sweep: reads the two stamps (one that is not RFC 3339
// counts as absent), picks the sweep, scans (the full sweep with the LLM
// pair budget of ORV_ENTITIES_MAX_LLM_PAIRS, the quick one without LLM),
// prints "[entities] Full sweep: …" or "[entities] Quick sweep: …" with the
// scan's counters and stamps the sweep with `now()` at its end. A failed
// scan prints "[entities] non-fatal: …" and stamps nothing. No sweep due:
// no output. Never fails.
void entity_sweep_pass(const EntitySweepContext& context,
                       const std::function<std::chrono::system_clock::time_point()>& now =
                           std::chrono::system_clock::now);

}  // namespace orv::daemon
