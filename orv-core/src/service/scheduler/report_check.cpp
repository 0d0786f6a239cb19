// The report check and the run_state row it decides. The row itself is
// written by run_state::record, in its short form for a reply that is no
// report and in full for one that is.
#include "scheduler/report_check.h"

#include <fmt/format.h>

#include <array>

#include "run_state/run_state.h"
#include "util/siphash.h"
#include "util/text.h"

namespace orv::scheduler {
namespace {

constexpr std::string_view kHeartbeatOk = "HEARTBEAT_OK";
constexpr std::size_t kHeadlineChars = 240;
constexpr std::size_t kReportChars = 2400;

// Checked in this order; the first one present names the banner.
constexpr std::array<std::string_view, 6> kLimitPhrases = {
    "session limit", "usage limit", "rate limit", "resets at", "hit your limit", "you've hit your"};

ReportCheck not_a_report(std::string error) {
  return ReportCheck{.ok = false, .error = std::move(error), .headline = std::nullopt};
}

ReportCheck report(std::string headline) {
  return ReportCheck{.ok = true, .error = std::nullopt, .headline = std::move(headline)};
}

std::string_view without_hashes(std::string_view line) {
  line = util::trim(line);
  while (line.starts_with('#')) line.remove_prefix(1);
  return util::trim(line);
}

bool is_headline_heading(std::string_view line) {
  line = util::trim(line);
  return line.starts_with('#') && util::ascii_iequals(without_hashes(line), "headline");
}

// The first line under the first headline heading, unless the section is
// empty (no further text, or another heading comes first).
std::optional<std::string> headline_section(std::string_view text) {
  std::string_view rest = text;
  bool in_section = false;
  while (!rest.empty()) {
    const std::string_view line = util::trim(util::next_line(rest));
    if (!in_section) {
      in_section = is_headline_heading(line);
      continue;
    }
    if (line.empty()) continue;
    if (line.starts_with('#')) return std::nullopt;
    return util::first_chars(line, kHeadlineChars);
  }
  return std::nullopt;
}

std::string first_line_headline(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view line = util::trim(util::next_line(rest));
    if (!line.empty()) return util::first_chars(without_hashes(line), kHeadlineChars);
  }
  return {};
}

}  // namespace

ReportCheck check_report(std::string_view reply, bool require_headline) {
  const std::string_view text = util::trim(reply);
  if (text == kHeartbeatOk) return report(std::string(kHeartbeatOk));
  if (text.empty()) return not_a_report("not a report: empty response");

  const std::string lower = util::to_lower(text);
  if (lower.find("headline") == std::string::npos) {
    for (std::string_view phrase : kLimitPhrases) {
      if (lower.find(phrase) != std::string::npos) {
        return not_a_report(fmt::format(
            "not a report: the model's own limit banner (\"{}\") was returned instead of a finding",
            phrase));
      }
    }
  }

  if (auto headline = headline_section(text)) return report(*std::move(headline));
  if (require_headline) return not_a_report("not a report: no `## Headline` and not HEARTBEAT_OK");
  return report(first_line_headline(text));
}

std::string report_fingerprint(std::string_view reply) {
  std::string bytes(reply);
  bytes.push_back('\xFF');
  return fmt::format("{:016x}", util::siphash13(bytes));
}

void record_run_state(db::Database& core, const RunStateRecord& record) {
  run_state::RunStateUpdate update{.task_id = record.task_id,
                                   .task_name = record.task_name,
                                   .last_run_id = record.run_id,
                                   .last_status = record.status};
  if (record.reply) {
    ReportCheck check = check_report(*record.reply, record.require_headline);
    if (check.ok) {
      update.last_report_hash = report_fingerprint(*record.reply);
      update.last_headline = std::move(check.headline);
      update.last_report = util::first_chars(util::trim(*record.reply), kReportChars);
      update.lens = record.lens;
      update.git_head = record.git_head;
    }
  }
  // A run_state row is bookkeeping: a failed write must not change the run.
  (void)run_state::record(core, update);
}

}  // namespace orv::scheduler
