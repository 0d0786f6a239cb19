// BoardDatabase: task status, the event log, and task creation, update,
// listing and full-text search.

#include <string>
#include <utility>
#include <vector>

#include "board/board_database.h"
#include "board/board_records.h"
#include "board/event_log.h"
#include "board/task_types.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::board {

namespace {

// Columns are read by position, so the order here has to match the SELECT in search_tasks: 0 is
// the id and 6 the score. The assignee and the snippet are read as optionals, since a task can
// have no assignee or no body. The first column that cannot be read ends the row with its error,
// and the hit is filled after all seven reads have succeeded.
Result<TaskSearchHit> read_search_hit(const db::Statement& row) {
  auto id = column_text(row, 0);
  if (!id) return fail(id.error());
  auto title = column_text(row, 1);
  if (!title) return fail(title.error());
  auto status = column_text(row, 2);
  if (!status) return fail(status.error());
  auto assignee = column_optional_text(row, 3);
  if (!assignee) return fail(assignee.error());
  auto priority = column_int(row, 4);
  if (!priority) return fail(priority.error());
  auto snippet = column_optional_text(row, 5);
  if (!snippet) return fail(snippet.error());
  auto score = column_real(row, 6);
  if (!score) return fail(score.error());
  TaskSearchHit hit;
  hit.id = std::move(*id);
  hit.title = std::move(*title);
  hit.status = std::move(*status);
  hit.assignee = std::move(*assignee);
  hit.priority = *priority;
  hit.body_snippet = std::move(*snippet);
  hit.score = *score;
  return hit;
}

}  // namespace

// The payload becomes text before the connection is used, so a payload that cannot be written
// never reaches the database. The returned number is the new event's row id. A task_id without a
// task fails on the foreign key of task_events.
Result<std::int64_t> BoardDatabase::append_event(std::string_view task_id, std::string_view kind,
                                                 const nlohmann::json& payload,
                                                 std::string_view actor) {
  std::string text;
  // dump() throws when a string inside the payload is not valid UTF-8. The exception is turned
  // into a failed Result here, so callers have one way of handling errors.
  try {
    text = payload.dump();
  } catch (const std::exception& e) {
    return fail(Error(std::string("event payload is not writable as JSON: ") + e.what()));
  }
  return with([&](db::Connection& c) { return insert_event(c, task_id, kind, text, actor); });
}

// The new status and its status_changed event share one transaction, so a failed event insert also
// undoes the status. Setting the status a task already has still logs another event. An unknown id
// fails on the event's foreign key.
Status BoardDatabase::set_status(std::string_view task_id, TaskStatus status) {
  return write_transaction<void>(
      [&](db::Connection& c) { return write_status(c, task_id, status); });
}

// The count covers all boards and includes ready tasks that already hold a claim, because status
// is the sole condition.
Result<std::int64_t> BoardDatabase::count_ready() {
  return with([&](db::Connection& c) -> Result<std::int64_t> {
    return one_row(c, "SELECT COUNT(*) FROM tasks WHERE status = 'ready'",
                   [](const db::Statement& st) { return column_int(st, 0); });
  });
}

// Fills in defaults, stores the task and its event in one transaction, then reads the row back so
// the caller gets the stored values, including columns the database fills itself.
Result<Task> BoardDatabase::create_task(const NewTask& t) {
  // These views point into t or at literals, and both outlive the call. A default replaces an
  // unset field, not an empty one: an empty workspace string is passed on as given and refused by
  // the database.
  const std::string_view board_id = t.board_id ? std::string_view(*t.board_id) : "default";
  const std::string_view tenant_id = t.tenant_id ? std::string_view(*t.tenant_id) : "self";
  const std::string_view workspace = t.workspace ? std::string_view(*t.workspace) : "scratch";
  const std::int64_t priority = t.priority.value_or(50);
  const std::string_view status = task_status_text(t.status);

  // The task and its "created" event commit together or not at all.
  auto id = write_transaction<std::string>([&](db::Connection& c) -> Result<std::string> {
    // The callback returns the candidate it inserted, so fresh holds the id the row is stored
    // under.
    auto fresh = with_fresh_id("t_", [&](const std::string& candidate) -> Result<std::string> {
      // Nineteen columns, nineteen placeholders and nineteen arguments in the same order. A new
      // column has to be added at the same place in all three, or later values land in the wrong
      // column.
      auto n = run_change(
          c,
          "INSERT INTO tasks (\n"
          "  id, board_id, tenant_id, title, body, status, assignee,\n"
          "  priority, workspace, skills_json, max_runtime_seconds,\n"
          "  max_retries, idempotency_key, model_override,\n"
          "  created_by_principal_id, source_conversation_id, source_channel,\n"
          "  workflow_template_id, current_step_key\n"
          ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          candidate, board_id, tenant_id, t.title, t.body, status, t.assignee, priority, workspace,
          t.skills_json, t.max_runtime_seconds, t.max_retries, t.idempotency_key,
          t.model_override, t.created_by_principal_id, t.source_conversation_id,
          t.source_channel, t.workflow_template_id, t.current_step_key);
      if (!n) return fail(n.error());
      return candidate;
    });
    // The context becomes the error's message(), while the database's own reason stays further
    // down in chain().
    if (!fresh) return fail(fresh.error().context("INSERT task"));
    // The event comes second because its task_id must refer to an existing task. An error returned
    // from here rolls the task back too.
    auto e = run_change(c,
                        "INSERT INTO task_events (task_id, kind, payload_json, actor)\n"
                        "VALUES (?, 'created', '{}', ?)",
                        *fresh, t.actor);
    if (!e) return fail(e.error());
    return fresh;
  });
  if (!id) return fail(id.error());
  // This read runs after the commit, in a step of its own. A failure here therefore reports an
  // error although the task stays stored, and a delete in between shows up as an empty optional.
  auto task = get_task(*id);
  if (!task) return fail(task.error());
  if (!*task) return fail("task vanished after insert");
  // The first star unwraps the Result, the second the optional inside it.
  return std::move(**task);
}

// Builds one UPDATE from the fields the patch sets. A patch with just a title gives "UPDATE tasks
// SET title = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?". No event is logged, and an id
// without a task succeeds with no row changed.
Status BoardDatabase::update_task(std::string_view task_id, const TaskPatch& patch) {
  // Each set field as its fragment and the value it binds (nothing binds NULL).
  struct Set {
    std::string_view fragment;
    std::optional<std::string> text;
    std::optional<std::int64_t> number;
    bool is_number = false;
  };
  // An unset patch field leaves its column alone. The assignee, the runtime limit and the skills
  // have a second optional inside: set but empty means the column is written as NULL.
  std::vector<Set> sets;
  if (patch.title) sets.push_back({"title = ?", *patch.title, std::nullopt, false});
  if (patch.body) sets.push_back({"body = ?", *patch.body, std::nullopt, false});
  if (patch.priority) sets.push_back({"priority = ?", std::nullopt, *patch.priority, true});
  if (patch.assignee) sets.push_back({"assignee = ?", *patch.assignee, std::nullopt, false});
  if (patch.max_runtime_seconds) {
    sets.push_back({"max_runtime_seconds = ?", std::nullopt, *patch.max_runtime_seconds, true});
  }
  if (patch.skills_json) sets.push_back({"skills_json = ?", *patch.skills_json, std::nullopt, false});
  // Without this return an empty patch would produce a SET list that starts with a comma.
  if (sets.empty()) return {};

  std::string sql = "UPDATE tasks SET ";
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (i) sql += ", ";
    sql += sets[i].fragment;
  }
  sql += ", updated_at = CURRENT_TIMESTAMP WHERE id = ?";
  return with([&](db::Connection& c) -> Status {
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    int index = 0;
    for (const Set& s : sets) {
      ++index;
      // Fragments and values come from the same vector in the same order, so the running index
      // matches the placeholders. is_number picks the member that carries the value; if that one
      // is empty, NULL is bound.
      Status b = s.is_number ? st->bind(index, s.number) : st->bind(index, s.text);
      if (!b) return b;
    }
    // The id belongs to the last placeholder: with two set fields they take 1 and 2, and the id
    // takes 3.
    if (auto b = st->bind(++index, task_id); !b) return b;
    // Preparing and binding change nothing yet; the update happens in step(), which is repeated
    // until it reports no further row.
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) return {};
    }
  });
}

Result<std::vector<TaskSummary>> BoardDatabase::list_tasks(const TaskListFilter& f) {
  std::vector<std::string> conditions;
  std::vector<std::string> values;
  if (f.board_id) {
    conditions.emplace_back("board_id = ?");
    values.push_back(*f.board_id);
  }
  // A given status list overrides include_archived, so naming "archived" finds archived tasks
  // without the flag. An empty list becomes "IN ()", which SQLite accepts and which matches no
  // row.
  if (f.statuses) {
    std::string in = "status IN (";
    for (std::size_t i = 0; i < f.statuses->size(); ++i) {
      if (i) in += ",";
      in += "?";
      values.push_back((*f.statuses)[i]);
    }
    in += ")";
    conditions.push_back(std::move(in));
  } else if (!f.include_archived) {
    conditions.emplace_back("status != ?");
    values.emplace_back("archived");
  }
  if (f.assignee) {
    conditions.emplace_back("assignee = ?");
    values.push_back(*f.assignee);
  }
  if (f.tenant_id) {
    conditions.emplace_back("tenant_id = ?");
    values.push_back(*f.tenant_id);
  }
  std::string sql =
      "SELECT id, board_id, title, status, assignee, priority, tenant_id,\n"
      "       workspace, current_step_key, created_at, updated_at\n"
      "FROM tasks\n";
  if (!conditions.empty()) {
    sql += "WHERE ";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      if (i) sql += " AND ";
      sql += conditions[i];
    }
    sql += "\n";
  }
  sql += "ORDER BY priority DESC, updated_at DESC\nLIMIT ?";
  // An unset limit means 100 rows. SQLite treats a negative LIMIT as no limit at all.
  const std::int64_t limit = f.limit.value_or(100);

  return with([&](db::Connection& c) -> Result<std::vector<TaskSummary>> {
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    int index = 0;
    for (const std::string& v : values) {
      if (auto b = st->bind(++index, v); !b) return fail(b.error());
    }
    if (auto b = st->bind(++index, limit); !b) return fail(b.error());
    return db::collect_rows(*st, &TaskSummary::from_row);
  });
}

// Cleans the query with search_match_text and runs it over the full-text table, across all boards
// and statuses, archived included. Double quotes survive the cleaning, so an unbalanced one
// reaches MATCH and comes back as an error.
Result<std::vector<TaskSearchHit>> BoardDatabase::search_tasks(std::string_view query,
                                                               std::int64_t limit) {
  const std::string text = search_match_text(query);
  // A query of nothing but blanks or replaced punctuation has no term to match. It gives an empty
  // list without touching the database.
  if (util::trim(text).empty()) return std::vector<TaskSearchHit>{};
  return with([&](db::Connection& c) -> Result<std::vector<TaskSearchHit>> {
    // bm25 gives better matches smaller numbers, so ascending order puts the best first. The
    // snippet is cut from full-text column 2, counted from 0, and holds at most 16 tokens, with
    // matches set between guillemets. The selected columns must stay in the order read_search_hit
    // expects.
    return collect_rows(c,
                        "SELECT t.id, t.title, t.status, t.assignee, t.priority,\n"
                        "       snippet(tasks_fts, 2, '\u00ab', '\u00bb', '\u2026', 16) AS body_snippet,\n"
                        "       bm25(tasks_fts) AS score\n"
                        "FROM tasks_fts\n"
                        "JOIN tasks t ON t.id = tasks_fts.task_id\n"
                        "WHERE tasks_fts MATCH ?\n"
                        "ORDER BY score\n"
                        "LIMIT ?",
                        &read_search_hit, text, limit);
  });
}

}  // namespace orv::board
