// The import report and its printed line.
#include "memory/import/import_report.h"

#include <fmt/format.h>

#include <utility>

namespace orv::memory::import {

// Fills and prints the tally of a run: the constructor sets source and job id, add_flagged appends
// warnings, and report_line renders the whole. The flagged number printed is the length of the
// warnings list, so there is no separate counter to keep in step.
ImportReport::ImportReport(std::string source_name, std::string job)
    : source(std::move(source_name)), job_id(std::move(job)) {}

std::string warning_line(std::string_view label, std::size_t line, std::string_view text) {
  return fmt::format("{}:{} — {}", label, line, text);
}

void add_flagged(ImportReport& report, std::string_view label, const std::vector<FlaggedLine>& flagged) {
  for (const FlaggedLine& f : flagged) report.warnings.push_back(warning_line(label, f.line, f.text));
}

std::string report_line(const ImportReport& report) {
  std::string out = fmt::format("import {}{}: ", report.source, report.dry_run ? " (dry-run)" : "");
  // One nonzero count is enough to print both, so 4 messages without a conversation show as "0
  // conversation(s), 4 message(s); ".
  if (report.conversations > 0 || report.messages > 0) {
    out += fmt::format("{} conversation(s), {} message(s); ", report.conversations, report.messages);
  }
  out += fmt::format("{} file(s), {} chunk(s) indexed, {} skipped, {} flagged [job {}]", report.files_written,
                     report.chunks_indexed, report.skipped, report.warnings.size(), report.job_id);
  return out;
}

}  // namespace orv::memory::import
