// Text form of the weekly digest report.
#include "memory_digest/report.h"

#include <fmt/format.h>

namespace orv::memory_digest {

std::string report_text(const DigestReport& r) {
  if (r.skipped) return fmt::format("{} skipped: {}", r.week, *r.skipped);
  return fmt::format(
      "{}: {} line(s) written to {} ({} unsourced dropped; {} notes, {} excluded, {} work logs)",
      r.week, r.lines_written, r.path.value_or("?"), r.lines_dropped_unsourced, r.notes_considered,
      r.notes_excluded, r.work_logs);
}

}  // namespace orv::memory_digest
