// The daemon's entity sweep: its choice, its scan and its stamps.
#include "daemon/entity_sweep.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "daemon/settings.h"
#include "daemon/task_frame.h"
#include "db/database.h"
#include "memory/entity_scan.h"
#include "memory/stderr_line.h"
#include "sqlite/sqlite.h"

namespace orv::daemon {
namespace {

using std::chrono::system_clock;

constexpr std::string_view kFullStamp = "entities_last_run_at";
constexpr std::string_view kQuickStamp = "entities_last_quick_at";
constexpr std::int64_t kFullAgeMinutes = 1200;

std::int64_t whole_minutes(system_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::minutes>(d).count();
}

// The instant stored under `key`; nothing when it is absent, unreadable or
// not RFC 3339.
std::optional<system_clock::time_point> read_stamp(const std::filesystem::path& core_db,
                                                   std::string_view key) {
  auto text = get_metadata(core_db, key);
  if (!text) return std::nullopt;
  return parse_rfc3339(*text);
}

}  // namespace

std::string_view sweep_name(EntitySweep sweep) {
  return sweep == EntitySweep::Full ? "Full" : "Quick";
}

std::optional<EntitySweep> entity_sweep_kind(std::uint32_t local_hour, std::uint32_t sweep_hour,
                                             system_clock::time_point now,
                                             std::optional<system_clock::time_point> last_full,
                                             std::optional<system_clock::time_point> last_quick,
                                             std::int64_t quick_minutes) {
  if (local_hour >= sweep_hour &&
      (!last_full || whole_minutes(now - *last_full) >= kFullAgeMinutes))
    return EntitySweep::Full;
  if (quick_minutes < 1) return std::nullopt;
  if (!last_full && !last_quick) return EntitySweep::Quick;
  const auto latest = !last_full    ? *last_quick
                      : !last_quick ? *last_full
                                    : std::max(*last_full, *last_quick);
  // A stamp from the future (a clock set back) must not hold sweeps off.
  if (latest > now || whole_minutes(now - latest) >= quick_minutes) return EntitySweep::Quick;
  return std::nullopt;
}

void entity_sweep_pass(const EntitySweepContext& context,
                       const std::function<system_clock::time_point()>& now) {
  const auto core_db = context.root / "orv-core.db";
  const auto sweep = entity_sweep_kind(context.local_hour, context.sweep_hour, now(),
                                       read_stamp(core_db, kFullStamp),
                                       read_stamp(core_db, kQuickStamp), context.quick_minutes);
  if (!sweep) return;

  const std::uint64_t budget =
      *sweep == EntitySweep::Full ? memory::entities::max_llm_pairs_setting() : 0;
  auto stats = memory::entities::run_scan(context.memory, context.config, budget > 0, budget);
  if (!stats) {
    memory::write_stderr_line(fmt::format("[entities] non-fatal: {}", stats.error().chain()));
    return;
  }
  const auto& s = *stats;
  memory::write_stderr_line(
      fmt::format("[entities] {} sweep: {} chunk(s) → {} entities ({} kept id, {} new, {} "
                  "dropped), {} aliases, "
                  "{} mentions (LLM pairs asked {}, merged {})",
                  sweep_name(*sweep), s.chunks, s.entities, s.entities_reused, s.entities_created,
                  s.entities_dropped, s.aliases, s.mentions, s.llm_pairs_asked, s.llm_merges));
  set_metadata(core_db, *sweep == EntitySweep::Full ? kFullStamp : kQuickStamp,
               last_run_stamp(now()));
}

}  // namespace orv::daemon
