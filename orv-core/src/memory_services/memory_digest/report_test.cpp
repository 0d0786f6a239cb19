// The digest's one-line report.
#include "memory_digest/report.h"

#include <gtest/gtest.h>

namespace orv::memory_digest {
namespace {

TEST(DigestReportText, WrittenAndSkipped) {
  DigestReport r;
  r.week = "2025-W09";
  r.lines_written = 12;
  r.lines_dropped_unsourced = 2;
  r.notes_considered = 30;
  r.notes_excluded = 4;
  r.work_logs = 9;
  EXPECT_EQ(report_text(r),
            "2025-W09: 12 line(s) written to ? (2 unsourced dropped; 30 notes, 4 excluded, 9 work logs)");
  r.path = "/p/memory/digest/2025-W09.md";
  EXPECT_NE(report_text(r).find("written to /p/memory/digest/2025-W09.md ("), std::string::npos);
  r.skipped = "already written";
  EXPECT_EQ(report_text(r), "2025-W09 skipped: already written");
}

}  // namespace
}  // namespace orv::memory_digest
