// The loops pass.
#include "loops/run_pass.h"

#include <fmt/format.h>

#include "db/database.h"
#include "loops/capture_gap.h"
#include "loops/extraction_health.h"
#include "loops/findings.h"
#include "loops/staleness.h"
#include "loops/watches.h"
#include "project/gateway_db_path.h"
#include "project/output.h"
#include "user_time/user_time.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::loops {

namespace {

// Used twice: as the loop's budget in tick, and again for each due watch.
constexpr std::uint64_t kCaptureGapFindingsPerHour = 2;

// Capture-gap watches fired within the hour; a failed read counts as none.
std::uint64_t capture_gap_fired_lately(db::Database& core) {
  auto fired = watches::fired_in_last_hour(core, capture_gap::kLoopName);
  return fired && *fired > 0 ? static_cast<std::uint64_t>(*fired) : 0;
}

// A failed read of the due watches leaves the report as it was. Watches of other loops are
// reported and not marked, so they stay armed for a later pass.
void handle_due_watches(db::Database& core, std::string_view today, LoopsPassReport& report) {
  auto due = watches::due_watches(core);
  if (!due) return;
  for (const watches::LoopWatch& watch : *due) {
    if (watch.loop_name != capture_gap::kLoopName) {
      project::print_error_text(fmt::format(
          "[loops] watch {} for `{}` came due and no handler claimed it \u2014 left armed\n",
          watch.id, watch.loop_name));
      continue;
    }
    // Counted anew for each watch, since marking one fired can use up the ceiling. With one fired
    // before and two now due, the first may write a finding and the second is only marked.
    if (capture_gap_fired_lately(core) < kCaptureGapFindingsPerHour) {
      std::optional<std::string_view> payload;
      if (watch.payload_json) payload = *watch.payload_json;
      if (auto finding = capture_gap::deadman_finding(payload, watch.subject, today)) {
        auto id = findings::upsert_finding(core, *finding);
        if (id)
          ++report.findings;
        else
          project::print_error_text("[loops] capture-gap deadman finding rejected: " +
                                    id.error().message() + "\n");
      }
    }
    (void)watches::mark_fired(core, watch.id);
    // The watch counts as handled even when the ceiling, an empty deadman_finding or a refused
    // upsert left no finding.
    ++report.watches_fired;
  }
}

}  // namespace

PassCounts counts_of(const LoopsPassReport& report) {
  return {.findings = report.findings, .expired = report.expired, .skipped = report.skipped.size()};
}

bool kill_switch(std::string_view variable) {
  const auto value = env::get(variable);
  return value && (*value == "0" || util::ascii_iequals(*value, "off"));
}

LoopsPassReport tick(db::Database& core, db::Database& gateway, db::Database& memory,
                     const std::filesystem::path& project_root) {
  LoopsPassReport report;
  // Only the exact text "0" stops the whole pass, unlike kill_switch, which also takes "off". It
  // returns before expiry and the due watches.
  if (env::get("ORV_LOOPS") == "0") {
    report.skipped.emplace_back("all (ORV_LOOPS=0)");
    return report;
  }
  if (auto expired = findings::expire_findings(core); expired && *expired > 0)
    report.expired = static_cast<std::uint64_t>(*expired);
  // Read once, so that every loop and watch of the pass works with the same date even if midnight
  // passes meanwhile.
  const std::string today = user_time::today_text();

  if (kill_switch("ORV_LOOP_CAPTURE_GAP")) {
    report.skipped.emplace_back("capture-gap (kill switch)");
  } else {
    const std::uint64_t fired = capture_gap_fired_lately(core);
    // The comparison comes first because the numbers are unsigned: with 3 fired, 2 - 3 would wrap
    // to a huge budget. One fired leaves a budget of 1.
    const std::uint64_t budget =
        fired >= kCaptureGapFindingsPerHour ? 0 : kCaptureGapFindingsPerHour - fired;
    if (budget == 0)
      report.skipped.emplace_back("capture-gap (rate ceiling \u2014 maintenance still ran)");
    // Runs even without budget: its upkeep of the capture figures must go on.
    report.findings += capture_gap::run(core, gateway, memory, project_root, today, budget);
  }

  if (kill_switch("ORV_LOOP_STALENESS"))
    report.skipped.emplace_back("staleness (kill switch)");
  else
    report.findings += staleness::run(core, memory, today);

  if (kill_switch("ORV_LOOP_EXTRACTION_HEALTH"))
    report.skipped.emplace_back("extraction-health (kill switch)");
  else
    report.findings += extraction_health::run(core, today);

  handle_due_watches(core, today, report);
  return report;
}

// Both databases belong to this call and are closed when it returns, so `run` must not keep the
// references.
bool with_pass_files(const std::filesystem::path& project_root,
                     const std::function<void(db::Database& gateway, db::Database& memory)>& run) {
  const auto gateway_path = project::gateway_db_path(project_root);
  if (!gateway_path) return false;
  auto gateway = db::Database::open_immutable(gateway_path->string());
  if (!gateway) return false;
  auto memory = db::Database::open_immutable((project_root / "memory.db").string());
  if (!memory) return false;
  run(**gateway, **memory);
  return true;
}

// An empty optional means the files could not be opened, which differs from a pass that ran and
// found nothing. The bool can be ignored because the report is set exactly when the callback runs.
std::optional<LoopsPassReport> pass_task(db::Database& core,
                                         const std::filesystem::path& project_root) {
  std::optional<LoopsPassReport> report;
  with_pass_files(project_root, [&](db::Database& gateway, db::Database& memory) {
    report = tick(core, gateway, memory, project_root);
  });
  return report;
}

}  // namespace orv::loops
