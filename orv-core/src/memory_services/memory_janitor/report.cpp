// The janitor's summary line and daily report.
#include "memory_janitor/report.h"

#include <fmt/format.h>

#include <system_error>

#include "memory_janitor/run.h"
#include "user_time/user_time.h"
#include "util/atomic_write.h"

namespace orv::memory_janitor {

// Turns the counts of a finished janitor run into two kinds of text: a single line of key=value
// pairs for the log and a markdown page for the day. write_report drives the page: report_dir
// picks the folder, report_text renders the lines, and the result is written under a name built
// from today's date. Nothing here queries the database; the numbers are printed as the run left
// them in the JanitorReport.
std::string JanitorReport::summary() const {
  return fmt::format("mode={} dur={}ms total_chunks={} removed={} dates_fixed={} archived_at_cap={}",
                     mode, duration_ms, chunks, removed, dates_fixed, archived_at_cap);
}

std::filesystem::path report_dir(const std::filesystem::path& root) {
  std::error_code ec;
  const auto workspace = root / ".orv" / "workspace";
  // With the error_code form a failed check does not throw but reads as "not there", so the report
  // then falls back to the janitor folder under the root.
  if (std::filesystem::exists(workspace, ec)) return workspace / "janitor";
  return root / "janitor";
}

std::string report_text(const JanitorReport& r, std::string_view today, std::int64_t cap) {
  std::string out;
  // Ends each piece with a newline, so line("") yields the blank lines that set the markdown
  // sections apart.
  auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  line(fmt::format("# Janitor Report \u2014 {}", today));
  line("");
  line(fmt::format("**Mode:** {}", r.mode));
  line(fmt::format("**Duration:** {}ms", r.duration_ms));
  line("");
  line("## Stats");
  line(fmt::format("- Total chunks: {}", r.chunks));
  line(fmt::format("- Embeddings: {}", r.embeddings));
  line(fmt::format("- Date range: {} \u2192 {}", r.oldest, r.newest));
  line(fmt::format("- Superseded chunks: {}", r.superseded));
  line(fmt::format("- Archived: {}", r.archived));
  line("");
  line("## Actions");
  line("- Memories deleted: 0 (the janitor never deletes or hides a memory)");
  line(fmt::format("- Fixed relative dates in {} notes", r.dates_fixed));
  line(fmt::format("- Archived {} notes at the runaway ceiling ({}) \u2014 still searchable, "
                   "`mem unarchive` restores",
                   r.archived_at_cap, cap));
  line("");
  return out;
}

Status write_report(const JanitorReport& report, const std::filesystem::path& root) {
  const auto dir = report_dir(root);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // a failure shows in the write
  // Read once, so the file name and the heading carry the same day even if midnight passes in
  // between.
  const std::string today = user_time::today_text();
  const auto path = dir / fmt::format("janitor-{}.md", today);
  if (auto written = util::write_file_atomically(path, report_text(report, today, chunk_cap()));
      !written)
    return fail(written.error().context("write janitor report"));
  return {};
}

}  // namespace orv::memory_janitor
