// What the heartbeat keeps between its runs: `heartbeat_last.json` (the
// last accepted briefing, the idle counter and the fingerprint it was made
// from), `heartbeat_failures.json` (failed full runs in a row), the lock
// file that lets one heartbeat run at a time, the fingerprint of the
// person's recent activity, and the rotation of lenses. Both state files
// are replaced whole (temporary file and rename), so a crash mid-write
// leaves the old file; a write error is dropped. Thread-safe; the files are
// read and written without a lock of their own (the heartbeat lock covers
// the writers).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "scheduler/lock_files.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::scheduler {

// The files, all under the project root.
std::filesystem::path heartbeat_lock_path(const std::filesystem::path& root);      // .orv/heartbeat.lock
std::filesystem::path heartbeat_last_path(const std::filesystem::path& root);      // .orv/workspace/heartbeat_last.json
std::filesystem::path heartbeat_failures_path(const std::filesystem::path& root);  // .orv/workspace/heartbeat_failures.json
// Today's daily memory log: .orv/workspace/memory/<person's date>.md.
std::filesystem::path daily_log_path(const std::filesystem::path& root);

// heartbeat_last.json as read: a member of the wrong JSON type is absent.
struct HeartbeatState {
  std::optional<std::string> daily_log_hash;
  std::optional<std::int64_t> gateway_msg_count;  // non-negative integers only
  std::optional<std::int64_t> memory_mtime;
  std::optional<std::int64_t> consecutive_idle_pulses;
  std::optional<std::string> hash;
  std::optional<std::string> summary;
  std::optional<std::string> timestamp;
  std::optional<std::int64_t> run_count;
  std::optional<std::string> lens;
  std::optional<std::string> git_head;
};

// What change detection compares.
struct HeartbeatFingerprint {
  std::string daily_log_hash;
  std::int64_t gateway_msg_count = 0;
  std::int64_t memory_mtime = 0;
};

// The members an accepted reply stores besides the fingerprint.
struct AcceptedBriefing {
  std::string hash;
  std::string summary;
  std::string timestamp;
  std::int64_t run_count = 0;
  std::string lens;
  std::string git_head;
};

// The text of a state file read as a state: JSON that is not an object is
// an empty state; text that is no JSON is none.
std::optional<HeartbeatState> parse_heartbeat_state(std::string_view text);
// heartbeat_last.json; none when missing, unreadable or unparseable.
std::optional<HeartbeatState> read_heartbeat_state(const std::filesystem::path& root);

// An idle pulse: the stored object (empty when none) with
// `consecutive_idle_pulses` = `idle_count` and the fingerprint members set,
// every other member kept.
void write_idle_pulse_state(const std::filesystem::path& root, std::int64_t idle_count,
                            const HeartbeatFingerprint& fingerprint);
// The start of a full run: a stored JSON document gets
// `consecutive_idle_pulses` 0 (a non-object becomes an object); a missing
// or unparseable file is left alone.
void reset_idle_counter(const std::filesystem::path& root);
// An accepted reply: the whole file becomes the fingerprint and `briefing`.
void write_accepted_state(const std::filesystem::path& root,
                          const HeartbeatFingerprint& fingerprint,
                          const AcceptedBriefing& briefing);

// The member `consecutive_failures` when it is a non-negative integer.
std::optional<std::uint64_t> consecutive_failures(const nlohmann::json& value);
// heartbeat_failures.json's count; 0 when missing, unparseable or not a
// non-negative integer.
std::uint64_t read_failure_count(const std::filesystem::path& root);
// `{"consecutive_failures":n}` on one line.
void write_failure_count(const std::filesystem::path& root, std::uint64_t n);

// SipHash-1-3 (zero keys) over `bytes` and one more byte 0xFF, as 16
// lower-case hex digits: the report fingerprint (report_check.h).
std::string heartbeat_hash(std::string_view bytes);
// The fingerprint now: today's daily log (hashed as the empty text when
// missing, unreadable or not UTF-8), the gateway's message count outside
// "orv-heartbeat", MEMORY.md's modification time.
HeartbeatFingerprint current_fingerprint(const std::filesystem::path& root);
// "SELECT COUNT(*) FROM gateway_messages WHERE conversation_id !=
// 'orv-heartbeat'"; 0 on any error.
std::int64_t gateway_message_count(db::Database& gateway);
// Whole seconds since the Unix epoch; 0 for an earlier time.
std::int64_t mtime_secs(std::filesystem::file_time_type time);
// True only when a state is stored and its three fingerprint members are
// present and equal to `current`.
bool heartbeat_unchanged(const std::optional<HeartbeatState>& stored,
                         const HeartbeatFingerprint& current);

// The lens of run count `n`: awareness, suggestions, connections, review.
std::string_view lens_for_run_count(std::int64_t n);

// Work-log entries of the last hour whose message holds "heartbeat".
Result<std::int64_t> count_recent_heartbeat_logs(db::Database& core);

// More than 720 s since `modified` (a time in the future is no time).
bool lock_is_stale(std::filesystem::file_time_type modified);
bool lock_is_stale(std::filesystem::file_time_type modified,
                   std::filesystem::file_time_type now);

// How taking the heartbeat lock went.
enum class HeartbeatLockTake {
  taken,     // the guard owns the file
  held,      // a live heartbeat holds it: the task stays due
  failed,    // it could not be created: the task stays due, no line
};
// `.orv/heartbeat.lock`, created whole holding this process's id. An
// existing file naming a live orv-core is held, however old; one naming
// no live process is taken over at once; an empty or unreadable one is
// taken over only past 720 s.
HeartbeatLockTake take_heartbeat_lock(const std::filesystem::path& root, LockFileGuard& guard);

// The reply's first line (split at line feeds, a carriage return before the
// feed dropped) whose trimmed text is not empty and which does not begin
// with "#", "[" or "---"; returned untrimmed.
std::optional<std::string> summary_line(std::string_view reply);
// Every fact anchor of `headline`, lower-cased, occurs in the lower-cased
// `prompt`; a headline without anchors is traceable.
bool headline_traceable(std::string_view headline, std::string_view prompt);

}  // namespace orv::scheduler
