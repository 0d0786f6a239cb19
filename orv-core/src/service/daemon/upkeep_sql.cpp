// Upkeep statements and decisions of the daemon's tasks.
#include "daemon/upkeep_sql.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "db/database.h"
#include "sqlite/sqlite.h"

namespace orv::daemon {
namespace {

std::int64_t minutes_since(SweepClock::time_point then, SweepClock::time_point now) {
  return std::chrono::duration_cast<std::chrono::minutes>(now - then).count();
}

Result<std::int64_t> count(db::Database& memory, std::string_view sql) {
  return memory.with([sql](sqlite::Connection& c) { return c.query_int(sql); });
}

}  // namespace

SweepMode entity_sweep_mode(std::uint32_t hour, std::uint32_t sweep_hour,
                            SweepClock::time_point now,
                            std::optional<SweepClock::time_point> last_full,
                            std::optional<SweepClock::time_point> last_quick,
                            std::int64_t quick_minutes) {
  if (hour >= sweep_hour && (!last_full || minutes_since(*last_full, now) > 1199))
    return SweepMode::Full;
  if (quick_minutes < 1) return SweepMode::Skip;
  std::optional<SweepClock::time_point> latest = last_full;
  if (last_quick && (!latest || *last_quick > *latest)) latest = last_quick;
  if (!latest) return SweepMode::Quick;
  return minutes_since(*latest, now) < quick_minutes ? SweepMode::Skip : SweepMode::Quick;
}

Status optimize_memory_fts(db::Database& memory) {
  return memory.with([](sqlite::Connection& c) -> Status {
    auto n = c.execute("INSERT INTO memory_fts(memory_fts) VALUES('optimize')");
    if (!n) return fail(n.error());
    return {};
  });
}

Result<std::int64_t> count_open_contradictions(db::Database& memory) {
  return count(memory, "SELECT COUNT(*) FROM memory_contradictions WHERE status='open'");
}

Result<std::int64_t> count_unclassified_entities(db::Database& memory) {
  return count(memory, "SELECT COUNT(*) FROM memory_entities WHERE kind_source IS NULL");
}

Error extraction_panic_error(std::string_view failure) {
  return Error(fmt::format("extraction task panicked: {}", failure));
}

Error import_drain_panic_error(std::string_view failure) {
  return Error(fmt::format("import drain task panicked: {}", failure));
}

}  // namespace orv::daemon
