// The result of one janitor run, its one-line summary, and the day's
// markdown report written from it (janitor/janitor-<today>.md under
// .orv/workspace of the project root, or under the root itself when
// .orv/workspace does not exist), replaced whole through the atomic-write
// helper; a second run on one day replaces the earlier report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "util/error.h"

namespace orv::memory_janitor {

struct JanitorReport {
  std::uint64_t duration_ms = 0;  // from the start until the daily-log archive step ended
  std::string mode;               // "live" or "dry-run"
  std::string oldest;             // created_at range of the active chunks at the start; "" when none
  std::string newest;
  std::int64_t chunks = 0;        // active chunks at the start
  std::int64_t embeddings = 0;
  std::int64_t superseded = 0;
  std::int64_t archived = 0;      // archived chunks at the start
  std::int64_t removed = 0;       // always 0
  std::int64_t dates_fixed = 0;   // in a dry run: would have been
  std::int64_t archived_at_cap = 0;

  // "mode={} dur={}ms total_chunks={} removed={} dates_fixed={} archived_at_cap={}"
  std::string summary() const;
};

// The folder the day's report goes into (not created here).
std::filesystem::path report_dir(const std::filesystem::path& root);

// The report's text for the day `today` ("%Y-%m-%d") with the runaway
// ceiling `cap`.
std::string report_text(const JanitorReport& report, std::string_view today, std::int64_t cap);

// Writes janitor-<today>.md (today in the person's zone, the ceiling as
// read now). Fails with "write janitor report" over the cause.
Status write_report(const JanitorReport& report, const std::filesystem::path& root);

}  // namespace orv::memory_janitor
