// Task links, comments and worker pids of the board store.
// The operations are declared in board_database.h.

#include "board/board_database.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "board/event_log.h"
#include "util/json_instances.h"

namespace orv::board {
namespace {

// The walk in reaches and children_of share this query, so both follow an edge the same way, from
// parent to child.
constexpr std::string_view kChildrenOf = "SELECT child_id FROM task_links WHERE parent_id = ?";

// True when `from` is `target` or reaches it through existing links.
Result<bool> reaches(db::Connection& c, std::string_view from, std::string_view target) {
  // The walk is depth-first with its own stack, so a long chain of links costs heap memory and not
  // call depth. With links a>b and b>c, reaches(a, c) pops a, then b, then c, and answers true.
  std::vector<std::string> stack{std::string(from)};
  std::unordered_set<std::string> visited;
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    // The comparison comes before the query, so `from` equal to `target` is true without reading a
    // link.
    if (id == target) return true;
    // A task with two paths to it is pushed twice; the second pop is dropped here. That saves
    // repeated queries and ends the walk even if the table already held a loop.
    if (!visited.insert(id).second) continue;
    auto children = collect_rows(c, kChildrenOf, read_first_text, id);
    // A failed read is an error and not `false`, or add_link would take a graph it could not read
    // for one without a cycle.
    if (!children) return fail(children.error());
    for (auto& child : *children) stack.push_back(std::move(child));
  }
  return false;
}

}  // namespace

Result<std::vector<std::string>> BoardDatabase::parents_of(std::string_view task_id) {
  return with([&](db::Connection& c) {
    // The query has no ORDER BY, so callers that need a fixed order must sort. An id without
    // parents, or one that does not exist, gives an empty list.
    return collect_rows(c, "SELECT parent_id FROM task_links WHERE child_id = ?", read_first_text, task_id);
  });
}

Result<std::vector<std::string>> BoardDatabase::children_of(std::string_view task_id) {
  return with([&](db::Connection& c) { return collect_rows(c, kChildrenOf, read_first_text, task_id); });
}

Status BoardDatabase::add_link(std::string_view parent_id, std::string_view child_id) {
  if (parent_id == child_id) return fail("self-link refused: " + std::string(parent_id));
  // The walk runs under the write lock of the insert's transaction, so two
  // opposite links made at once cannot both pass it.
  return write_transaction<void>([&](db::Connection& c) -> Status {
    // The new edge parent>child closes a loop exactly when the child already reaches the parent.
    // With a>b and b>c stored, add_link(c, a) asks whether a reaches c, and is refused.
    auto cycle = reaches(c, child_id, parent_id);
    if (!cycle) return fail(cycle.error());
    if (*cycle) return fail("cycle: " + std::string(child_id) + " already reaches " + std::string(parent_id) + " transitively");
    // A link that exists already is ignored and the call goes on as if it were new. OR IGNORE does
    // not cover foreign keys, so an unknown task id still fails here.
    if (auto n = run_change(c, "INSERT OR IGNORE INTO task_links (parent_id, child_id) VALUES (?, ?)", parent_id,
                            child_id);
        !n)
      return fail(n.error());
    // ?1 is the child, ?2 the parent. A parent in any status but 'done' holds the child back,
    // 'archived' included, and a child that is not 'ready' keeps its status.
    auto demoted = run_change(c,
                              "UPDATE tasks SET status = 'todo', updated_at = CURRENT_TIMESTAMP\n"
                              "WHERE id = ?1 AND status = 'ready'\n"
                              "AND EXISTS (SELECT 1 FROM tasks p WHERE p.id = ?2 AND p.status != 'done')",
                              child_id, parent_id);
    if (!demoted) return fail(demoted.error());
    // No row changed means no status changed, so nothing is logged.
    if (*demoted == 0) return {};
    // The event names the parent that caused the wait. An ordered_json keeps its keys in this
    // order in the stored text.
    const nlohmann::ordered_json payload = {{"status", "todo"}, {"waiting_on", std::string(parent_id)}};
    auto event = run_change(
        c, "INSERT INTO task_events (task_id, kind, payload_json, actor) VALUES (?, 'status_changed', ?, 'system')",
        child_id, payload.dump());
    if (!event) return fail(event.error());
    return {};
  });
}

Status BoardDatabase::unlink(std::string_view parent_id, std::string_view child_id) {
  return write_transaction<void>([&](db::Connection& c) -> Status {
    // The number of deleted rows is not looked at: a missing link is no error, and the promotion
    // below still runs.
    if (auto n = run_change(c, "DELETE FROM task_links WHERE parent_id = ? AND child_id = ?", parent_id, child_id);
        !n)
      return fail(n.error());
    // This must follow the delete, or the removed link would still count as a reason to wait. The
    // child becomes ready when no remaining parent is unfinished, which includes having no parent
    // left.
    auto promoted = run_change(c,
                               "UPDATE tasks SET status = 'ready', updated_at = CURRENT_TIMESTAMP\n"
                               "WHERE id = ?1 AND status = 'todo'\n"
                               "AND NOT EXISTS (\n"
                               "SELECT 1 FROM task_links l JOIN tasks p ON p.id = l.parent_id\n"
                               "WHERE l.child_id = ?1 AND p.status != 'done')",
                               child_id);
    if (!promoted) return fail(promoted.error());
    if (*promoted == 0) return {};
    // Logged in the same transaction, so a failing event insert also undoes the delete and the
    // promotion.
    return log_status_changed(c, child_id, TaskStatus::Ready);
  });
}

Result<std::int64_t> BoardDatabase::add_comment(std::string_view task_id, std::string_view body,
                                                std::optional<std::string_view> author_principal_id,
                                                std::optional<std::string_view> author_label,
                                                std::optional<std::int64_t> in_reply_to) {
  return with([&](db::Connection& c) -> Result<std::int64_t> {
    auto n = run_change(c,
                        "INSERT INTO task_comments (task_id, body, author_principal_id, author_label, in_reply_to)\n"
                        "VALUES (?,?,?,?,?)",
                        task_id, body, author_principal_id, author_label, in_reply_to);
    if (!n) return fail(n.error());
    // The rowid belongs to the connection, so it is read inside the same callback, before another
    // insert there can replace it.
    return c.last_insert_rowid();
  });
}

Result<std::vector<TaskComment>> BoardDatabase::list_comments(std::string_view task_id, std::int64_t limit) {
  return with([&](db::Connection& c) {
    // TaskComment::from_row reads by position, so this column list must keep its order. Sorting by
    // ascending id makes the limit keep the oldest comments.
    return collect_rows(c,
                        "SELECT id, task_id, body, author_principal_id, author_label, in_reply_to, created_at\n"
                        "FROM task_comments\n"
                        "WHERE task_id = ?\n"
                        "ORDER BY id ASC\n"
                        "LIMIT ?",
                        TaskComment::from_row, task_id, limit);
  });
}

Status BoardDatabase::set_worker_pid(std::string_view run_id, std::uint32_t pid) {
  const auto pid_value = static_cast<std::int64_t>(pid);
  return write_transaction<void>([&](db::Connection& c) -> Status {
    // A run that is not there is the no-rows error, before anything changes.
    auto task_id = one_row(c, "SELECT task_id FROM task_runs WHERE id = ?", read_first_text, run_id);
    if (!task_id) return fail(task_id.error());
    // The run is written first, then its task; an error from either update is returned and undoes
    // both.
    if (auto n = run_change(c, "UPDATE task_runs SET worker_pid = ? WHERE id = ?", pid_value, run_id); !n)
      return fail(n.error());
    if (auto n = run_change(c, "UPDATE tasks SET worker_pid = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                            pid_value, *task_id);
        !n)
      return fail(n.error());
    return {};
  });
}

}  // namespace orv::board
