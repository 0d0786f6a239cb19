// The verdict on an assistant's scheduled report (a real report, the bare
// "HEARTBEAT_OK", or an empty answer or the model's own limit banner), and
// the task's run_state row that each such run updates. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::db {
class Database;
}

namespace orv::scheduler {

struct ReportCheck {
  bool ok = false;
  std::optional<std::string> error;     // "not a report: ..." when not ok
  std::optional<std::string> headline;  // at most 240 characters
};

// Judges `reply`. With `require_headline` a reply needs a "# Headline"
// section (any number of "#", ASCII case ignored) with text under it, or
// must be exactly "HEARTBEAT_OK" once trimmed. Pure; never fails.
ReportCheck check_report(std::string_view reply, bool require_headline);

// What a finished run hands to record_run_state.
struct RunStateRecord {
  std::int64_t task_id = 0;
  std::string task_name = {};
  std::optional<std::int64_t> run_id = std::nullopt;
  std::string status = {};
  std::optional<std::string> reply = std::nullopt;
  std::optional<std::string> lens = std::nullopt;
  std::optional<std::string> git_head = std::nullopt;
  bool require_headline = false;
};

// The fingerprint of a kept report: SipHash-1-3 (zero keys) of the reply's
// bytes followed by one 0xFF byte, as 16 lower-case hex digits.
std::string report_fingerprint(std::string_view reply);

// Checks the reply and writes the task's run_state row: in full (report cut
// to 2400 characters, headline, fingerprint, lens and revision, the last two
// kept when absent) for a reply that passes, else only name, run id, status
// and time. A database error is dropped.
void record_run_state(db::Database& core, const RunStateRecord& record);

}  // namespace orv::scheduler
