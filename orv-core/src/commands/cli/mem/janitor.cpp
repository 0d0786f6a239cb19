/*
 * Runs the janitor once over the folder that holds the given memory database and reports its
 * summary. That folder is worked out from the database path and used for both steps: the optional
 * raise of the stored dry-run count, then the run. The raise must be written first, since the run
 * is handed only the folder and not the new count. If that write fails, the command stops before
 * the run.
 */
#include "cli/mem/janitor.h"

#include <fmt/format.h>

#include <system_error>

#include "memory_janitor/report.h"
#include "memory_janitor/run.h"
#include "memory_janitor/state.h"
#include "project/output.h"
#include "project/state_folder.h"

namespace orv::cli::mem {

std::filesystem::path janitor_project(const std::filesystem::path& memory_db) {
  std::filesystem::path parent = memory_db.parent_path();
  // A bare "memory.db" has an empty parent and means the working folder; "/p/q/memory.db" gives
  // "/p/q".
  if (!parent.empty()) return parent;
  std::error_code ec;
  parent = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path{} : parent;
}

Status force_live(const std::filesystem::path& project) {
  memory_janitor::JanitorState state = memory::janitor::read_state(project);
  if (state.dry_run_count >= kJanitorDryRuns) return {};
  project::print_error_text(fmt::format("[mem janitor] --force-live: bumping dry_run_count from {} to {}\n",
                                        state.dry_run_count, kJanitorDryRuns));
  // Only the count changes. The rest of the state just read goes back as it was, so totals survive
  // the bump.
  state.dry_run_count = kJanitorDryRuns;
  // The folder's own failure shows as the write's.
  (void)project::create_state_folder(project);
  return memory_janitor::write_state(project, state);
}

Status janitor(const std::filesystem::path& memory_db, bool force_live_flag) {
  const std::filesystem::path project = janitor_project(memory_db);
  if (force_live_flag) {
    if (auto bumped = force_live(project); !bumped) return bumped;
  }
  auto report = memory_janitor::run(project);
  if (!report) return fail(std::move(report.error()));
  const std::string summary = report->summary();
  project::print_error_text(fmt::format("[mem janitor] {}\n", summary));
  // The bare summary goes to standard output for callers that read it; the prefixed copy goes to
  // standard error.
  project::print_line(summary);
  return {};
}

}  // namespace orv::cli::mem
