// The daily memory log: <workspace>/memory/YYYY-MM-DD.md, one Markdown file
// per day on the person's clock, into which the flush writes its memory
// bullets; the memory store indexes it under "memory/YYYY-MM-DD.md".
//
// Every writer of daily logs takes the exclusive flock on `.daily_log.lock`
// in the log's folder for its read and rewrite, and the rewrite goes through
// the atomic-write helper, so a reader or a killed writer never leaves a
// half-written file and two writers never drop each other's lines. The old
// bytes are carried over unchanged, also when they are not UTF-8.
// Thread-safe; nothing is cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::memory_flush {

// ORV_MEMORY_MAX_DAILY_BYTES, trimmed, as a decimal (one leading "+");
// unset, unreadable or 0 gives 2,000,000.
std::uint64_t max_daily_bytes();

// <workspace>/memory, the folder of the daily logs.
std::filesystem::path memory_dir();

// "memory/{date}.md", the key of a day's log in the memory store.
std::string daily_log_rel_path(std::string_view date);

// <workspace>/memory/{date}.md.
std::filesystem::path daily_log_path(std::string_view date);

// The lock file that writers of the logs in `log`'s folder take.
std::filesystem::path daily_log_lock_path(const std::filesystem::path& log);

// The bullet line of one memory: "- {memory}", "- project:{p} | {memory}",
// "- scope:{s} | {memory}" or "- scope:{s} project:{p} | {memory}". An empty
// scope or project counts as none.
std::string daily_bullet_line(std::string_view memory, std::optional<std::string_view> scope,
                              std::optional<std::string_view> project);

// The comparison view of a log's text: each line trimmed, stripped of its
// leading "-" characters and trimmed again; empty results dropped. Text that
// is not UTF-8 has no lines.
std::vector<std::string> daily_log_existing_lines(std::string_view text);

// A log that is over the cap, found before a write.
struct DailyCapRefusal {
  std::uint64_t size = 0;  // the file's size in bytes
  std::uint64_t cap = 0;   // max_daily_bytes() at the check

  // "[mem flush] ABORT: memory file {path} is {size}B (max {cap}B) — possible
  // runaway, refusing to append"
  std::string message(const std::filesystem::path& log) const;
};

// The refusal when the file at `log` is larger than max_daily_bytes() (equal
// is allowed); none when it is within the cap, missing or its metadata
// cannot be read.
std::optional<DailyCapRefusal> check_daily_cap(const std::filesystem::path& log);

// The one locked rewrite of a daily log: under the daily log lock, `edit`
// gets the log's current bytes (empty for a missing file) and returns the
// whole new text, or nothing to leave the file untouched; the new text
// replaces the file atomically. Checks that must see what is being written
// over (size, duplicates) belong inside `edit`. Creates the log's folder
// with all missing parents. Errors: the folder creation, the lock, the read
// (a log that exists but cannot be read is never replaced) or the write,
// over the system's reason; `edit` is not called after a failed read.
Status rewrite_daily_log(const std::filesystem::path& log,
                         const std::function<std::optional<std::string>(std::string_view)>& edit);

// Appends `lines` (bullet lines without line ends) to the log at `log` under
// the daily log lock: the old bytes with their trailing white space removed,
// "\n", the lines joined by "\n" and a final "\n" (just the lines and "\n"
// when the file is missing or empty). Creates the log's folder with all
// missing parents. Nothing is written for no lines. Errors: the folder
// creation, the lock, the read or the write, over the system's reason.
Status append_daily_log_lines(const std::filesystem::path& log, std::span<const std::string> lines);

}  // namespace orv::memory_flush
