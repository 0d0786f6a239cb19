// What a task has spent and how that stands against its caps. The
// operations are declared in board_database.h; the rule is judge_budget
// (budget_types.h).

#include "board/board_database.h"

namespace orv::board {

Result<TaskSpend> BoardDatabase::task_spend(std::string_view task_id) {
  return with([&](db::Connection& c) {
    // Each run's seconds are truncated before the sum, so two runs of 1.6 s
    // add up to 2; an open run runs to now. The day fraction is rounded to
    // the millisecond first: a run of exactly one second is 0.99999… days
    // times 86400 and would otherwise count 0.
    return one_row(
        c,
        "SELECT COALESCE(SUM(usd_spent), 0),\n"
        "COALESCE(SUM(tokens_used), 0),\n"
        "COALESCE(SUM(CAST(ROUND(\n"
        "(julianday(COALESCE(ended_at, CURRENT_TIMESTAMP)) - julianday(started_at)) * 86400, 3)\n"
        "AS INTEGER)), 0)\n"
        "FROM task_runs WHERE task_id = ?",
        [](const db::Statement& st) -> Result<TaskSpend> {
          TaskSpend spend;
          // An integer 0 from the COALESCE widens to 0.0.
          spend.usd = st.column_double(0);
          auto tokens = st.read_int(1);
          if (!tokens) return fail(tokens.error());
          auto seconds = st.read_int(2);
          if (!seconds) return fail(seconds.error());
          spend.tokens = *tokens;
          spend.runtime_secs = *seconds;
          return spend;
        },
        task_id);
  });
}

Result<BudgetCheck> BoardDatabase::check_budget(std::string_view task_id) {
  // Two locked reads with nothing held between them: a run may record
  // spend in between, which only makes the answer newer.
  auto task = get_task(task_id);
  if (!task) return fail(task.error());
  if (!*task) return BudgetCheck{};
  auto spend = task_spend(task_id);
  if (!spend) return fail(spend.error());
  return judge_budget(**task, *spend);
}

}  // namespace orv::board
