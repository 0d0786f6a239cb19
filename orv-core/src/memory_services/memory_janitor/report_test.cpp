// The janitor's summary line and its daily report file.
#include "memory_janitor/report.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "user_time/user_time.h"
#include "util/file.h"

namespace orv::memory_janitor {
namespace {

using orv::testing::TempDir;

// Checks the janitor's texts and the placing of its report file against one fixed sample. sample()
// sets every field but removed, which keeps its default of 0. Two tests compare whole strings, so
// a change of wording, order or blank lines fails them. The last test writes into temporary
// folders and reads the files back.
JanitorReport sample() {
  JanitorReport r;
  r.duration_ms = 42;
  r.mode = "live";
  r.oldest = "2025-01-02 10:00:00";
  r.newest = "2026-02-10 08:30:00";
  r.chunks = 120;
  r.embeddings = 118;
  r.superseded = 4;
  r.archived = 7;
  r.dates_fixed = 3;
  r.archived_at_cap = 2;
  return r;
}

TEST(JanitorReportFile, SummaryLine) {
  EXPECT_EQ(sample().summary(),
            "mode=live dur=42ms total_chunks=120 removed=0 dates_fixed=3 archived_at_cap=2");
}

TEST(JanitorReportFile, TextLineByLine) {
  EXPECT_EQ(report_text(sample(), "2026-02-11", 500000),
            "# Janitor Report — 2026-02-11\n"
            "\n"
            "**Mode:** live\n"
            "**Duration:** 42ms\n"
            "\n"
            "## Stats\n"
            "- Total chunks: 120\n"
            "- Embeddings: 118\n"
            "- Date range: 2025-01-02 10:00:00 → 2026-02-10 08:30:00\n"
            "- Superseded chunks: 4\n"
            "- Archived: 7\n"
            "\n"
            "## Actions\n"
            "- Memories deleted: 0 (the janitor never deletes or hides a memory)\n"
            "- Fixed relative dates in 3 notes\n"
            "- Archived 2 notes at the runaway ceiling (500000) — still searchable, "
            "`mem unarchive` restores\n"
            "\n");
}

TEST(JanitorReportFile, GoesIntoTheWorkspaceWhenThereIsOne) {
  // write_report takes no ceiling and reads it through chunk_cap(), so the test sets it in the
  // environment and looks for 25 in the text below.
  orv::testing::ScopedEnv cap("ORV_MEMORY_CHUNK_CAP", "25");
  const std::string name = "janitor-" + user_time::today_text() + ".md";
  {
    TempDir dir;
    // The presence of this folder alone moves the report under .orv/workspace.
    std::filesystem::create_directories(dir.path() / ".orv/workspace");
    ASSERT_TRUE(write_report(sample(), dir.path()));
    const auto text = util::read_file(dir.path() / ".orv/workspace/janitor" / name);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("- Memories deleted: 0 (the janitor never deletes or hides a memory)\n"),
              std::string::npos);
    EXPECT_NE(text->find("runaway ceiling (25)"), std::string::npos);
    // A second run on the same day replaces the report.
    JanitorReport again = sample();
    // Differs from the sample's 3, so finding "in 9 notes" shows that the second write took
    // effect.
    again.dates_fixed = 9;
    ASSERT_TRUE(write_report(again, dir.path()));
    EXPECT_NE(util::read_file(dir.path() / ".orv/workspace/janitor" / name)->find("in 9 notes"),
              std::string::npos);
  }
  {
    // Without .orv/workspace the report goes to janitor under the root, and writing it must not
    // create .orv on the side.
    TempDir dir;
    ASSERT_TRUE(write_report(sample(), dir.path()));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "janitor" / name));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".orv"));
  }
  {
    TempDir dir;
    // A plain file named janitor makes the folder creation fail. write_report ignores that error,
    // so the failure has to come from the file write, with the context text as its outer message.
    dir.write("janitor", "a file where the folder should be");
    auto written = write_report(sample(), dir.path());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "write janitor report");
  }
}

}  // namespace
}  // namespace orv::memory_janitor
