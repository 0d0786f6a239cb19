// Small steps that the daemon's upkeep tasks share: whether the entity
// sweep runs in full, quickly or not at all; three statements on memory.db;
// and the errors of a blocking step that failed unexpectedly. The
// statements hold the connection's lock for their own duration only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::daemon {

enum class SweepMode { Full, Quick, Skip };

using SweepClock = std::chrono::system_clock;

// Full at or after the sweep hour when no full sweep is recorded or the last
// is 1200 minutes old or more; else Skip for a quick interval below one
// minute; else Quick unless the later recorded sweep is younger than the
// interval (whole minutes, toward zero).
SweepMode entity_sweep_mode(std::uint32_t hour, std::uint32_t sweep_hour,
                            SweepClock::time_point now,
                            std::optional<SweepClock::time_point> last_full,
                            std::optional<SweepClock::time_point> last_quick,
                            std::int64_t quick_minutes);

// The full-text index's optimize command (one segment).
Status optimize_memory_fts(db::Database& memory);
// Contradictions still "open".
Result<std::int64_t> count_open_contradictions(db::Database& memory);
// Entities whose kind nobody classified yet.
Result<std::int64_t> count_unclassified_entities(db::Database& memory);

// "extraction task panicked: {}" / "import drain task panicked: {}" over
// the failed step's own description.
Error extraction_panic_error(std::string_view failure);
Error import_drain_panic_error(std::string_view failure);

}  // namespace orv::daemon
