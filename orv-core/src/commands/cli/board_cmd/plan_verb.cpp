// `board plan`: a markdown plan (a file or --text) decomposed into tasks by
// the planner; the source is checked before board.db is opened.
#include "board_llm/plan.h"
#include "cli/board_cmd/frame.h"
#include "cli/board_cmd/verbs.h"
#include "project/output.h"

namespace orv::cli::board {

Status plan(const verb::Plan& options) {
  auto source = orv::board::plan::plan_source(options.path, options.text);
  if (!source) return fail(source.error());
  auto db = open_board();
  if (!db) return fail(db.error());
  const orv::board::plan::PlanSinks sinks{.out = project::print_text,
                                          .err = project::print_error_text};
  return orv::board::plan::plan_tasks(*db, *source, options.dry_run, options.max, sinks);
}

}  // namespace orv::cli::board
