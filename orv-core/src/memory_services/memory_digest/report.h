// The weekly digest's report, its one-line text form, which `mem digest`
// and the scheduler's digest task print, and its JSON form for `--json`.
// Plain value; pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orv::memory_digest {

struct DigestReport {
  std::string week;
  std::string from;
  std::string to;
  bool dry_run = false;
  std::uint64_t notes_considered = 0;
  std::uint64_t notes_excluded = 0;
  std::uint64_t work_logs = 0;
  std::uint64_t lines_written = 0;
  std::uint64_t lines_dropped_unsourced = 0;
  std::optional<std::string> path;     // the file written
  std::optional<std::string> skipped;  // why nothing was written
};

// "{week} skipped: {reason}" when skipped; otherwise "{week}: {lines}
// line(s) written to {path or ?} ({unsourced} unsourced dropped; {notes}
// notes, {excluded} excluded, {work logs} work logs)".
std::string report_text(const DigestReport& report);

// The report as one JSON object, keys in field order ("week", "from", "to",
// "dry_run", the five counts, "path", "skipped"; an absent text is null),
// pretty with two-space indentation and no line end.
std::string report_json(const DigestReport& report);

}  // namespace orv::memory_digest
