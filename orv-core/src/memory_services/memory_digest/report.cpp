// Text and JSON forms of the weekly digest report.
#include "memory_digest/report.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace orv::memory_digest {

std::string report_text(const DigestReport& r) {
  // A skip reason wins over everything else: once it is set, neither the counts nor a path that is
  // also set reach the text.
  if (r.skipped) return fmt::format("{} skipped: {}", r.week, *r.skipped);
  return fmt::format(
      "{}: {} line(s) written to {} ({} unsourced dropped; {} notes, {} excluded, {} work logs)",
      r.week, r.lines_written, r.path.value_or("?"), r.lines_dropped_unsourced, r.notes_considered,
      r.notes_excluded, r.work_logs);
}

std::string report_json(const DigestReport& r) {
  auto text_or_null = [](const std::optional<std::string>& t) {
    return t ? nlohmann::ordered_json(*t) : nlohmann::ordered_json(nullptr);
  };
  // ordered_json keeps keys in insertion order, so the sequence of these assignments is the key
  // order of the output.
  nlohmann::ordered_json j;
  j["week"] = r.week;
  j["from"] = r.from;
  j["to"] = r.to;
  j["dry_run"] = r.dry_run;
  j["notes_considered"] = r.notes_considered;
  j["notes_excluded"] = r.notes_excluded;
  j["work_logs"] = r.work_logs;
  j["lines_written"] = r.lines_written;
  j["lines_dropped_unsourced"] = r.lines_dropped_unsourced;
  j["path"] = text_or_null(r.path);
  j["skipped"] = text_or_null(r.skipped);
  // The replace handler writes U+FFFD for invalid UTF-8, where the default strict one would throw.
  // The false leaves non-ASCII characters as they are instead of escaping them.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orv::memory_digest
