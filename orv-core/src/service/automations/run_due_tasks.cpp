// The scheduler's round (runs nothing yet).
#include "automations/run_due_tasks.h"

namespace orv::scheduler {

Status run_due_tasks(db::Database& /*db*/, const std::filesystem::path& /*root*/,
                     const std::filesystem::path& /*cwd*/) {
  // The work arrives with the scheduler's run loop.
  return {};
}

}  // namespace orv::scheduler
