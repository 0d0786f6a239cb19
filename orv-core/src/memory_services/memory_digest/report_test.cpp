// The digest's one-line report.
#include "memory_digest/report.h"

#include <gtest/gtest.h>

namespace orv::memory_digest {
namespace {

// One report is carried through three states, each building on the last: no path, a path, then a
// skip reason.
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
  // The path and the counts are still set here, so this also checks that the skip reason hides
  // them.
  r.skipped = "already written";
  EXPECT_EQ(report_text(r), "2025-W09 skipped: already written");
}

TEST(DigestReportJson, FieldOrderAndNulls) {
  DigestReport r;
  r.week = "2026-W06";
  r.from = "2026-02-01 23:00:00";
  r.to = "2026-02-08 23:00:00";
  r.dry_run = true;
  r.notes_considered = 3;
  r.notes_excluded = 1;
  r.work_logs = 2;
  r.skipped = "dry run \u2014 no model call (5 sources would be sent)";
  // Comparing the whole string pins key order, indentation, the missing line end and the unescaped
  // dash. The two line counts were not set above, so their zeros are the struct's defaults.
  EXPECT_EQ(report_json(r),
            "{\n"
            "  \"week\": \"2026-W06\",\n"
            "  \"from\": \"2026-02-01 23:00:00\",\n"
            "  \"to\": \"2026-02-08 23:00:00\",\n"
            "  \"dry_run\": true,\n"
            "  \"notes_considered\": 3,\n"
            "  \"notes_excluded\": 1,\n"
            "  \"work_logs\": 2,\n"
            "  \"lines_written\": 0,\n"
            "  \"lines_dropped_unsourced\": 0,\n"
            "  \"path\": null,\n"
            "  \"skipped\": \"dry run \u2014 no model call (5 sources would be sent)\"\n"
            "}");
  // Swaps which optional is set. The searched text runs up to the closing brace, so it also checks
  // that "skipped" is the last key.
  r.skipped.reset();
  r.path = "memory/digests/2026-02-08-week.md";
  const std::string written = report_json(r);
  EXPECT_NE(written.find("  \"path\": \"memory/digests/2026-02-08-week.md\",\n  \"skipped\": null\n}"),
            std::string::npos)
      << written;
}

}  // namespace
}  // namespace orv::memory_digest
