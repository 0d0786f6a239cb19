// `mem digest`; see digest.h.
#include "cli/mem/digest.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <ostream>

#include "memory_digest/digest.h"
#include "memory_digest/report.h"

namespace orv::cli::mem {

// Refuses a malformed request or runs the weekly digest and prints its report. digest() checks the
// week flag first and the date second, and only then opens the work log, so a refused request
// touches no database. Every failure travels back as a Status, and nothing is written to the
// stream until the report is complete.
const std::string_view kDigestNeedsWeek =
    "pass --week — monthly summaries stay off until four weekly summaries have proved useful (plan F7)";

Result<std::chrono::sys_days> parse_digest_date(std::string_view text) {
  const auto refused = [] { return fail("--date: use YYYY-MM-DD"); };
  // Fixing the length at 10 first keeps the indexes used below in range.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return refused();
  // The cast matters because isdigit is undefined for negative char values, which bytes above 127
  // can be.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return refused();
  const auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const std::chrono::year_month_day day{std::chrono::year(number(0, 4)),
                                        std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                        std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  // "2026-02-30" has the right shape but is refused here; converted unchecked, it would roll over
  // to March 2.
  if (!day.ok()) return refused();
  return std::chrono::sys_days(day);
}

Status digest(const std::filesystem::path& root, const DigestRequest& r, std::ostream& out) {
  if (!r.week) return fail(std::string(kDigestNeedsWeek));
  std::optional<std::chrono::sys_days> date;
  if (r.date) {
    auto parsed = parse_digest_date(*r.date);
    if (!parsed) return fail(parsed.error());
    date = *parsed;
  }
  const std::shared_ptr<db::Database> core = memory_digest::open_work_log(root);
  auto report = memory_digest::run(root, date, r.dry_run, r.force, core.get());
  if (!report) return fail(report.error());
  if (r.json)
    // The report's own JSON form, in its field order, on one line.
    out << nlohmann::ordered_json::parse(memory_digest::report_json(*report))
                .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
         << '\n';
  else
    out << memory_digest::report_text(*report) << '\n';
  return {};
}

}  // namespace orv::cli::mem
