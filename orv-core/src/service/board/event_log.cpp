/*
 * Changes task rows and appends event rows through run_change, on whatever connection the caller
 * hands in. Nothing here begins, commits or rolls back: write_status updates the task and then
 * logs the event, so if the event fails, the update is undone only when the caller's own
 * transaction rolls back. Errors are passed up unchanged.
 */
#include "board/event_log.h"

#include <string>

#include "board/board_database.h"

namespace orv::board {

Result<std::int64_t> insert_event(db::Connection& c, std::string_view task_id, std::string_view kind,
                                  std::string_view payload_json, std::string_view actor) {
  auto n = run_change(c, "INSERT INTO task_events (task_id, kind, payload_json, actor) VALUES (?,?,?,?)", task_id,
                      kind, payload_json, actor);
  if (!n) return fail(n.error());
  // The id is the connection's latest insert, so it must be read before anything else inserts on
  // `c`.
  return c.last_insert_rowid();
}

Status log_status_changed(db::Connection& c, std::string_view task_id, TaskStatus status) {
  // Status texts are bare identifiers: nothing in them needs escaping.
  std::string payload = "{\"status\":\"";
  payload += task_status_text(status);
  payload += "\"}";
  auto n = run_change(
      c, "INSERT INTO task_events (task_id, kind, payload_json, actor) VALUES (?, 'status_changed', ?, 'system')",
      task_id, payload);
  if (!n) return fail(n.error());
  return {};
}

Status write_status(db::Connection& c, std::string_view task_id, TaskStatus status) {
  auto n = run_change(c, "UPDATE tasks SET status = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                      task_status_text(status), task_id);
  if (!n) return fail(n.error());
  return log_status_changed(c, task_id, status);
}

// Unlike write_status, this logs no event.
Status write_step_key(db::Connection& c, std::string_view task_id, std::optional<std::string_view> key) {
  auto n = run_change(c, "UPDATE tasks SET current_step_key = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?", key,
                      task_id);
  if (!n) return fail(n.error());
  return {};
}

}  // namespace orv::board
