// Handler of `mem capture-ide`: one passive capture pass over the assistant
// stores named by --source, by hand, and its one summary line (text or
// JSON). The pass's own lines go to standard error. With
// --backfill-projects it runs the project backfill instead and prints its
// counts.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "agents/detect.h"
#include "agents/target.h"
#include "capture_ide/pass.h"
#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/backfill_projects.h"
#include "project/output.h"

namespace orv::cli::cmd {
namespace {

namespace capture = capture_ide;

// The assistants detected under the home folder that are none of the known
// hosts and whose sampled session files hold messages.
Result<std::vector<capture::ExtraTranscriptRoot>> detected_roots() {
  auto home = capture::home_folder();
  if (!home) return fail("no home dir");
  std::vector<capture::ExtraTranscriptRoot> roots;
  for (const auto& host : agents::detect(*home))
    if (!host.known && host.message_records > 0 && host.path)
      roots.push_back({.name = host.display, .root = *host.path});
  return roots;
}

}  // namespace

orv::Status handle(const mem_cmd::CaptureIde& command, DispatchContext& context) {
  if (command.backfill_projects) {
    auto report = mem::backfill_ide_projects(context.root.path, command.dry_run);
    if (!report) return fail(std::move(report.error()));
    project::print_line(command.json ? report->serialize()
                                     : mem::backfill_line(*report, command.dry_run));
    return {};
  }

  auto targets = agents::parse_target(command.source);
  if (!targets)
    return fail("bad --source '" + command.source +
                "' \u2014 expected: cursor | claude-code | hermes | codex | openclaw | auto | all");

  std::vector<capture::ExtraTranscriptRoot> extra;
  if (std::ranges::find(*targets, agents::AgentTarget::Auto) != targets->end()) {
    auto roots = detected_roots();
    if (!roots) return fail(std::move(roots.error()));
    extra = *std::move(roots);
  }

  auto stats = capture::capture_cycle(context.root.path, *targets, command.since_hours,
                                      command.max_turns, extra);
  if (!stats) return fail(std::move(stats.error()));

  std::uint64_t bullets = 0;
  if (command.extract && stats->new_turns > 0) {
    // The gateway extractor is not part of this build: the captured turns
    // wait in the gateway tables for it, and the capture still succeeded.
    fmt::print(stderr, "[capture-ide] extraction failed: {}\n",
               "gateway extraction is not available in this build");
  }

  if (command.json) {
    project::print_line(fmt::format(
        "{{\"conversations_touched\":{},\"extracted_bullets\":{},\"new_turns\":{},\"ok\":true,"
        "\"skipped_up_to_date\":{},\"stores_scanned\":{}}}",
        stats->conversations_touched, bullets, stats->new_turns, stats->skipped_up_to_date,
        stats->stores_scanned));
    return {};
  }
  std::string line = fmt::format(
      "capture-ide [{}]: {} store(s) scanned, {} new turn(s) across {} conversation(s), {} "
      "up-to-date",
      command.source, stats->stores_scanned, stats->new_turns, stats->conversations_touched,
      stats->skipped_up_to_date);
  if (command.extract) line += fmt::format(" \u2014 {} bullet(s) extracted", bullets);
  project::print_line(line);
  return {};
}

}  // namespace orv::cli::cmd
