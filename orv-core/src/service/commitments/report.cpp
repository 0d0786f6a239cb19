// The lane report's text forms and the now line; see report.h.
#include "commitments/report.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "user_time/time_text.h"

namespace orv::commitments {

std::string CommitmentCycleReport::summary() const {
  if (primed_to)
    return fmt::format("first run — watching from turn_events id {} onward (no backfill), tz={}",
                       *primed_to, tz_source);
  std::string line = fmt::format(
      "scanned {} turn(s), {} candidate(s), {} call(s), stored {} ({} armed, {} undated, {} "
      "duplicate), {} close report(s) ({} matched an open loop), {} error(s), {} chased, tz={}",
      scanned, candidates, calls, stored, armed, undated, duplicates, closes_seen,
      close_reports_recorded, errors, chased, tz_source);
  if (tz_nudged) line += " (nudged: set your timezone)";
  if (retry_from) line += fmt::format(" — retrying from turn_events id {} next pass", *retry_from);
  if (given_up > 0)
    line += fmt::format(" — gave up on {} turn(s) older than {} h", given_up, kRetryWindowHours);
  return line;
}

std::string CommitmentCycleReport::json_text() const {
  auto optional_id = [](const std::optional<std::int64_t>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out;
  out["scanned"] = scanned;
  out["candidates"] = candidates;
  out["calls"] = calls;
  out["stored"] = stored;
  out["armed"] = armed;
  out["chased"] = chased;
  out["tz_nudged"] = tz_nudged;
  out["undated"] = undated;
  out["duplicates"] = duplicates;
  out["closes_seen"] = closes_seen;
  out["close_reports_recorded"] = close_reports_recorded;
  out["errors"] = errors;
  out["tz_source"] = tz_source;
  out["primed_to"] = optional_id(primed_to);
  out["retry_from"] = optional_id(retry_from);
  out["given_up"] = given_up;
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string now_line(user_time::UtcDateTime now, const user_time::UserZone& zone) {
  const auto local = zone.to_local(now);
  const std::string offset = zone.kind() == user_time::UserZone::Kind::kSystemLocal
                                 ? zone.offset_text()
                                 : user_time::offset_text(zone.offset_at(now));
  return fmt::format("{} (UTC{}) — timezone {}", user_time::format_local(local, "%A %Y-%m-%d %H:%M"),
                     offset, zone.label());
}

}  // namespace orv::commitments
