// Rendering history lines with their age and local date, so the assistant
// reads them as a record of the past rather than as current facts.
#include "history_recall/render_history.h"

#include <fmt/format.h>

#include "history_recall/history_window.h"
#include "memory/age_label.h"
#include "user_time/time_text.h"
#include "user_time/user_time.h"
#include "util/text.h"

namespace orv::history_recall {
namespace {

using namespace std::chrono;

// Builds the history section as a fixed header, one row per line in the order given, and a closing
// empty line. The form with a day and a zone does the work; the short form fills both in for the
// person. A line with true_on shows that day, and the others go through date_label, where a time
// that cannot be read still gives a row, marked undated.
constexpr std::string_view kHeader =
    "### From your history\n"
    "> This reads as a question about what happened before, so here are dated lines from past "
    "conversations, work logs and what memory held true on the date asked about \u2014 a record of "
    "what was said or known at the time, not verified facts about now.\n"
    "\n";

std::string date_label(std::string_view created_at, year_month_day today,
                       const user_time::UserZone& zone) {
  std::string clean(util::trim(created_at));
  for (char& c : clean) {
    if (c == 'T') c = ' ';
  }
  while (clean.ends_with('Z')) clean.pop_back();
  // 19 characters are the length of "2025-08-07 09:15:00", so fractions of a second fall away.
  const auto read =
      user_time::read_pattern(std::string_view(clean).substr(0, 19), "%Y-%m-%d %H:%M:%S");
  if (!read) return "(undated)";
  // The zone is applied before the time is cut to a day, since the local date may differ from the
  // UTC one.
  const year_month_day local{floor<days>(zone.to_local(user_time::as_utc(*read)))};
  // Counts calendar days, not spans of 24 hours: late yesterday is already 1.
  const auto age = (sys_days{today} - sys_days{local}).count();
  return fmt::format("({}, {:04}-{:02}-{:02})", memory::age_label::relative_age(age),
                     static_cast<int>(local.year()), static_cast<unsigned>(local.month()),
                     static_cast<unsigned>(local.day()));
}

}  // namespace

std::string render_history(std::span<const HistoryLine> lines, year_month_day today,
                           const user_time::UserZone& zone) {
  if (lines.empty()) return {};
  std::string out(kHeader);
  for (const HistoryLine& line : lines) {
    if (line.true_on) {
      out += fmt::format("- (true on {}) [{}] {}\n", *line.true_on, line.source, line.text);
    } else {
      out += fmt::format("- {} [{}] {}\n", date_label(line.created_at, today, zone), line.source,
                         line.text);
    }
  }
  out += '\n';
  return out;
}

std::string render_history(std::span<const HistoryLine> lines) {
  // Returns before the clock and the zone are read.
  if (lines.empty()) return {};
  return render_history(lines, user_today(), user_time::user_tz());
}

}  // namespace orv::history_recall
