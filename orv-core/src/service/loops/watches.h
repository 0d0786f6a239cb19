// The watches the proactive loops arm (rows of `loop_watches` in
// orv-core.db, one per derived id): arming, reading, firing and cancelling
// them, the firing count behind a loop's rate ceiling, and the typical gap
// of a series of sightings. Thread-safe through the Database's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::loops::watches {

struct LoopWatch {
  std::string id{};            // watch_id of the next three
  std::string loop_name{};
  std::string subject{};
  std::string trigger_kind{};  // "at", "event" or "idle"
  std::optional<std::string> fire_at{};  // naive UTC "YYYY-MM-DD HH:MM:SS"
  std::optional<std::string> event_kind{};
  std::optional<std::string> payload_json{};
  friend bool operator==(const LoopWatch&, const LoopWatch&) = default;
};

// The seven columns, in the order query_watches maps them.
inline constexpr std::string_view kWatchColumns =
    "id, loop_name, subject, trigger_kind, fire_at, event_kind, payload_json";

// First 16 hex digits of the SHA-256 of "loop|subject|trigger_kind". Pure.
std::string watch_id(std::string_view loop_name, std::string_view subject,
                     std::string_view trigger_kind);

// Inserts the watch, or re-arms the row of its id: deadline, event kind
// and payload replaced, armed now, fired_at kept.
Status arm_watch(db::Database& db, const LoopWatch& watch);

// Now plus `seconds`, as SQLite's datetime text.
Result<std::string> fire_at_after(db::Database& db, std::int64_t seconds);

// Runs `sql` (selecting kWatchColumns in order) with `params` bound in
// order, mapping each row by position. A NULL in one of the first four
// columns fails the read.
Result<std::vector<LoopWatch>> query_watches(db::Database& db, std::string_view sql,
                                             std::span<const std::string> params = {});

// The armed watches whose deadline has passed, earliest first.
Result<std::vector<LoopWatch>> due_watches(db::Database& db);

// Armed -> fired, fired_at now. True when a row changed.
Result<bool> mark_fired(db::Database& db, std::string_view id);

// Moves the watch `id` from 'armed' to 'cancelled' in one statement, so a
// watch that has fired, was cancelled or superseded (even by another process
// a moment before) keeps its state and every other column. True when a row
// changed; false for any other state or an unknown id; a database error
// (locked, no table) comes back as it is, never retried.
Result<bool> cancel(db::Database& db, std::string_view id);

// The loop's watches that fired within the last hour, whatever their state.
Result<std::int64_t> fired_in_last_hour(db::Database& db, std::string_view loop_name);

// The typical gap (seconds) of `instants` (epoch seconds, in the order
// given): the median of the positive neighbour differences, the two middle
// ones averaged (integer) for an even count; none below 3 instants or
// without a positive difference. Pure.
std::optional<std::int64_t> median_gap(std::span<const std::int64_t> instants);

}  // namespace orv::loops::watches
