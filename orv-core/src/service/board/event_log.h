// Status changes and event rows written on a connection the caller has
// already locked, so that an operation can put a write and the event that
// reports it into one transaction of its own. BoardDatabase's set_status and
// append_event are these under the store's lock; composite operations
// (unlink, approvals, stage advance) call them inside their transaction.
// Not synchronised: call under the store's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "board/task_types.h"
#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::board {

// Appends one event without a run id and returns its id. `payload_json` is
// stored verbatim.
Result<std::int64_t> insert_event(db::Connection& c, std::string_view task_id, std::string_view kind,
                                  std::string_view payload_json, std::string_view actor);

// Logs "status_changed" {"status":"<text>"} by "system" for the task.
Status log_status_changed(db::Connection& c, std::string_view task_id, TaskStatus status);

// Sets the task's status (and updated_at), then logs the change. The row
// count is not examined; a task id without a row fails on the event's
// foreign key.
Status write_status(db::Connection& c, std::string_view task_id, TaskStatus status);

// Sets (or, with nothing, clears) the task's template stage key and
// updated_at; the row count is not examined.
Status write_step_key(db::Connection& c, std::string_view task_id, std::optional<std::string_view> key);

}  // namespace orv::board
