// The next occurrence of a stored task; see next_occurrence.h.
#include "scheduler/next_occurrence.h"

#include "scheduler/schedule_text.h"

namespace orv::scheduler {

Result<user_time::UtcDateTime> next_occurrence_after(db::Database& db, std::int64_t id,
                                                     std::string_view schedule,
                                                     std::string_view kind,
                                                     user_time::UtcDateTime after) {
  return next_run_for_task(db, id, schedule, kind, after);
}

}  // namespace orv::scheduler
