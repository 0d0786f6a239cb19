// `board specify`: one task, or with --all every triage task, expanded into
// a structured specification by the specifier.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "board_llm/specify.h"
#include "cli/board_cmd/frame.h"
#include "cli/board_cmd/verbs.h"
#include "project/output.h"

namespace orv::cli::board {
namespace {

namespace specify_ns = orv::board::specify;

// Every task in triage (at most 100, most urgent and then most recently
// updated first) specified without force; a task that fails is reported
// and skipped. Only the listing fails the sweep.
Result<std::vector<specify_ns::SpecifyReport>> specify_triage_sweep(orv::board::BoardDatabase& db,
                                                                    bool dry_run) {
  orv::board::TaskListFilter filter;
  filter.statuses = std::vector<std::string>{"triage"};
  auto tasks = db.list_tasks(filter);
  if (!tasks) return fail(tasks.error().context("list triage tasks"));
  std::vector<specify_ns::SpecifyReport> done;
  for (const auto& task : *tasks) {
    auto report = specify_ns::specify_task(db, task.id, dry_run, false);
    if (!report) {
      project::print_error_text(
          fmt::format("[specify] task {} failed: {}\n", task.id, report.error().chain()));
      continue;
    }
    done.push_back(*std::move(report));
  }
  return done;
}

}  // namespace

Status specify(const verb::Specify& options) {
  auto db = open_board();
  if (!db) return fail(db.error());
  if (options.all) {
    auto reports = specify_triage_sweep(*db, options.dry_run);
    if (!reports) return fail(reports.error());
    if (!options.dry_run) {
      project::print_line(fmt::format("✓ specified {} triage task(s)", reports->size()));
      return {};
    }
    project::print_line(fmt::format("--- {} task(s) (dry-run) ---", reports->size()));
    for (const auto& r : *reports) {
      project::print_line("");
      project::print_line(fmt::format("[{}] {}", r.task_id, r.title));
      project::print_line(r.body);
    }
    return {};
  }
  if (!options.id) return fail("pass a task id, or --all to sweep triage");
  auto report = specify_ns::specify_task(*db, *options.id, options.dry_run, options.force);
  if (!report) return fail(report.error());
  if (!options.dry_run) {
    project::print_line(fmt::format("✓ specified task {}", *options.id));
    return {};
  }
  project::print_line(fmt::format("--- proposed for {} ---", *options.id));
  project::print_line(fmt::format("title: {}", report->title));
  project::print_line("body:");
  project::print_line(report->body);
  if (report->suggested_assignee)
    project::print_line(fmt::format("suggested_assignee: {}", *report->suggested_assignee));
  if (report->estimated_runtime_seconds)
    project::print_line(
        fmt::format("estimated_runtime_seconds: {}", *report->estimated_runtime_seconds));
  return {};
}

}  // namespace orv::cli::board
