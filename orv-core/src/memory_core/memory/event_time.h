// The event time of a memory source: the moment the facts in a file describe,
// read from a date in its name (daily logs, extraction results, monthly
// notes) or else from the file's modification time. Dates in names are taken
// in the computer's local time zone (TZ, then the system's) and given in UTC.
// Thread-safe; reads the file system only for the modification time.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::memory::event_time {

// The event time of the source key `path` as "YYYY-MM-DD HH:MM:SS" UTC: the
// local midnight of a YYYY-MM-DD name (an "extracted-" prefix is skipped),
// else the local first of the month of a YYYY-MM name, else the file's
// modification time ("scan:" keys name the file itself, other keys resolve
// against `root`). Nothing when that file's metadata cannot be read.
std::optional<std::string> event_time_for_path(const std::filesystem::path& root,
                                               std::string_view path);

// The UTC instant of local midnight of the given date; nothing when the date
// does not exist or its midnight is skipped by a clock change. A midnight
// that occurs twice gives the earlier instant.
std::optional<std::string> local_midnight_utc(int year, int month, int day);

// "YYYY-MM-DD HH:MM:SS" of a UTC instant. Whole seconds, so that years up
// to 9999 fit (a nanosecond clock ends in 2262).
std::string format_utc(std::chrono::sys_seconds at);

}  // namespace orv::memory::event_time
