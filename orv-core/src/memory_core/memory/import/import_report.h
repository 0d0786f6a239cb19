// The tally of one importer run, handed back to `mem import`, which prints
// it as one line; and the warning lines importers add to it. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "memory/import/sanitize.h"

namespace orv::memory::import {

struct ImportReport {
  ImportReport() = default;
  // That source name and job id; no warnings, every count 0, not a dry run.
  ImportReport(std::string source_name, std::string job);

  std::string source;                 // the kind's canonical name
  std::string job_id;
  std::vector<std::string> warnings;  // in the order met; the job's meta calls them "flagged"
  std::uint64_t files_written = 0;    // in a dry run: files that would be written
  std::uint64_t chunks_indexed = 0;   // in a dry run: chunks the files would yield
  std::uint64_t skipped = 0;          // inputs passed over
  std::uint64_t conversations = 0;    // conversation imports only
  std::uint64_t messages = 0;         // conversation imports only
  bool dry_run = false;
  friend bool operator==(const ImportReport&, const ImportReport&) = default;
};

// "{label}:{line} — {text}": one warning line.
std::string warning_line(std::string_view label, std::size_t line, std::string_view text);

// Appends one warning line per flagged line, in order.
void add_flagged(ImportReport& report, std::string_view label, const std::vector<FlaggedLine>& flagged);

// The command's one line: "import {source}{ (dry-run)}: ", then "{n}
// conversation(s), {m} message(s); " when either is not 0, then "{files}
// file(s), {chunks} chunk(s) indexed, {skipped} skipped, {warnings} flagged
// [job {id}]".
std::string report_line(const ImportReport& report);

}  // namespace orv::memory::import
