// The verbs that put tasks on the board and look at them: create, list,
// show, search, and runs (a task's run history).
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_database.h"
#include "cli/board_cmd/frame.h"
#include "cli/board_cmd/json_array.h"
#include "cli/board_cmd/task_json.h"
#include "cli/board_cmd/verbs.h"
#include "project/output.h"
#include "util/json_instances.h"

namespace orv::cli::board {

namespace ob = orv::board;

namespace {

// Only an absent value becomes "-"; a present but empty string is returned as it is.
std::string or_dash(const std::optional<std::string>& text) { return text ? *text : "-"; }

// The status a new task starts in: --triage wins, then --status, then
// "todo" for a task with parents and "ready" for one without.
Result<ob::TaskStatus> initial_status(const verb::Create& o) {
  // Returning here means a --status given along with --triage is not even parsed, so a bad word in
  // it goes unreported.
  if (o.triage) return ob::TaskStatus::Triage;
  if (!o.status) return o.parents.empty() ? ob::TaskStatus::Ready : ob::TaskStatus::Todo;
  return status_word(*o.status);
}

// Tests whether a cap was given, not its amount: a cap of 0 still counts, because an optional
// holding 0 is true.
bool any_cap(const verb::Create& o) {
  return o.budget_usd_cap || o.budget_usd_soft_cap || o.budget_tokens_cap ||
         o.budget_runtime_seconds_cap;
}

// A given cap is set; an absent one is left as it is.
template <class T>
ob::CapChange<T> cap_change(const std::optional<T>& value) {
  // An empty result means "no change", while the inner optional built below carries the new value.
  // This function never produces a change that holds no value, so `create` cannot ask for a cap to
  // be removed.
  if (!value) return std::nullopt;
  return std::optional<T>(*value);
}

// "body:     " with continuation lines lined up under the first.
std::string body_line(std::string_view body) {
  // The label is ten columns wide, matching the ten spaces added after each line feed. A body of
  // "a" and "b" on two lines puts both letters in column eleven.
  std::string out = "body:     ";
  for (char ch : body) {
    out += ch;
    if (ch == '\n') out += std::string(10, ' ');
  }
  return out;
}

// Labels are padded to ten columns so the values line up. Optional fields and empty lists drop
// their whole line or section, except the assignee, which shows as "-".
void print_show_text(const TaskDetail& d) {
  const ob::Task& t = d.task;
  project::print_line(fmt::format("─── {} ───", t.id));
  project::print_line(fmt::format("title:    {}", t.title));
  if (t.body) project::print_line(body_line(*t.body));
  project::print_line(fmt::format("status:   {}", t.status));
  project::print_line(fmt::format("assignee: {}", or_dash(t.assignee)));
  project::print_line(fmt::format("priority: {}", t.priority));
  // "workspace:" already fills the ten columns, so its value follows without a space.
  project::print_line(fmt::format("workspace:{}", t.workspace));
  // The line depends on the lock alone. A lock without an expiry time prints "(exp )" with nothing
  // after the word.
  if (t.claim_lock)
    project::print_line(
        fmt::format("claim:    {} (exp {})", *t.claim_lock,
                    t.claim_expires_at ? offset_time_text(*t.claim_expires_at) : ""));
  if (!d.parents.empty()) project::print_line(fmt::format("parents:  {}", fmt::join(d.parents, ", ")));
  if (!d.children.empty()) project::print_line(fmt::format("children: {}", fmt::join(d.children, ", ")));
  project::print_line(fmt::format("created:  {}", offset_time_text(t.created_at)));
  project::print_line(fmt::format("updated:  {}", offset_time_text(t.updated_at)));
  // The number in this heading, as in those of comments and events below, is the size of the list
  // that was loaded, not a total asked from the store.
  if (!d.runs.empty()) {
    project::print_line("");
    project::print_line(fmt::format("runs ({}):", d.runs.size()));
    // A run with no outcome yet shows "(open)", and a missing summary leaves the end of the line
    // empty.
    for (const auto& r : d.runs)
      project::print_line(fmt::format("  #{} {} outcome={} {}", r.attempt_no,
                                      offset_time_text(r.started_at), r.outcome.value_or("(open)"),
                                      r.summary.value_or("")));
  }
  if (!d.comments.empty()) {
    project::print_line("");
    project::print_line(fmt::format("comments ({}):", d.comments.size()));
    for (const auto& c : d.comments)
      project::print_line(fmt::format("  [{}] {}: {}", offset_time_text(c.created_at),
                                      c.author_label.value_or("?"), c.body));
  }
  if (!d.events.empty()) {
    project::print_line("");
    project::print_line(fmt::format("events ({}):", d.events.size()));
    for (const auto& e : d.events)
      project::print_line(fmt::format("  [{}] {}", offset_time_text(e.created_at), e.kind));
  }
}

}  // namespace

Status create(const verb::Create& o) {
  auto db = open_board();
  if (!db) return fail(db.error());
  // The status is settled before the transaction begins, so an unknown --status word creates
  // nothing.
  auto status = initial_status(o);
  if (!status) return fail(status.error());

  ob::NewTask task;
  task.title = o.title;
  task.body = o.body;
  task.status = *status;
  task.assignee = o.assignee;
  task.priority = o.priority;
  task.workspace = o.workspace;
  // Skills are stored as the text of a JSON array, for example ["a","b"]. With none given the
  // field is left unset instead of being set to "[]".
  if (!o.skills.empty()) task.skills_json = nlohmann::json(o.skills).dump();
  task.max_runtime_seconds = o.max_runtime;
  task.idempotency_key = o.idempotency_key;
  task.model_override = o.model;
  task.workflow_template_id = o.workflow_template_id;
  task.current_step_key = o.current_step_key;
  task.tenant_id = o.tenant;
  task.source_channel = std::string(kCliActor);
  task.actor = std::string(kCliActor);

  // The task, its caps and its links in one transaction; a refused link
  // undoes only itself and is reported as a warning.
  auto stored = db->in_one_transaction<ob::Task>([&]() -> Result<ob::Task> {
    // The task is created first because the caps and links below need its id.
    auto made = db->create_task(task);
    if (!made) return fail(made.error());
    // The budget is written only when at least one cap was given. Unlike a refused link, a failed
    // set_budget returns an error, which fails the transaction and the task's creation with it.
    if (any_cap(o)) {
      ob::BudgetCaps caps;
      caps.usd_cap = cap_change(o.budget_usd_cap);
      caps.usd_soft_cap = cap_change(o.budget_usd_soft_cap);
      caps.tokens_cap = cap_change(o.budget_tokens_cap);
      caps.runtime_seconds_cap = cap_change(o.budget_runtime_seconds_cap);
      if (auto set = db->set_budget(made->id, caps); !set) return fail(set.error());
    }
    // The loop has no early return: with parents P1 and P2 and P1 refused, the warning is printed,
    // P2 is still tried and the verb can still succeed.
    for (const auto& parent : o.parents)
      if (auto linked = db->add_link(parent, made->id); !linked)
        project::print_error_text(
            fmt::format("warning: add_link {}→{}: {}\n", parent, made->id, linked.error().chain()));
    // What was stored, caps and link demotions included.
    return require_task(*db, made->id);
  });
  if (!stored) return fail(stored.error());

  if (o.json) {
    // The warnings above went through print_error_text, apart from this document, which is built
    // from the task as read back after the links.
    print_json(ob::to_json(*stored));
  } else {
    project::print_line(fmt::format("{} [{}] @{} pri={} — {}", stored->id, stored->status,
                                    or_dash(stored->assignee), stored->priority, stored->title));
  }
  return {};
}

Status list(const verb::List& o) {
  auto db = open_board();
  if (!db) return fail(db.error());
  ob::TaskListFilter filter;
  filter.limit = o.limit;
  // An empty --status list leaves the filter unset, which is different from setting it to a list
  // with no statuses in it.
  if (!o.status.empty()) filter.statuses = o.status;
  filter.assignee = o.assignee;
  filter.tenant_id = o.tenant;
  filter.include_archived = o.archived;
  auto rows = db->list_tasks(filter);
  if (!rows) return fail(rows.error());

  // This comes before the check for no rows, so a reader of the JSON gets [] and never the "(no
  // tasks)" line.
  if (o.json) {
    print_json(json_array(*rows));
    return {};
  }
  if (rows->empty()) {
    project::print_line("(no tasks)");
    return {};
  }
  // Rows are gathered and printed in one call. The widths are minimums: "ready" is padded to ten
  // columns, while a longer value is kept whole and pushes the rest of its row to the right.
  std::string out;
  for (const auto& r : *rows)
    out += fmt::format("{} [{:<10}] @{:<14} pri={:>3} — {}\n", r.id, r.status, or_dash(r.assignee),
                       r.priority, r.title);
  project::print_text(out);
  return {};
}

Status show(const verb::Show& o) {
  auto db = open_board();
  if (!db) return fail(db.error());
  // The task is read before its lists, so a failure here ends the verb without the other reads.
  auto task = require_task(*db, o.id);
  if (!task) return fail(task.error());

  // The lists start empty and are filled one read at a time. Nothing is printed until all of them
  // have succeeded, so an error never follows half a document.
  TaskDetail d{.task = std::move(*task)};
  auto runs = db->list_runs(o.id);
  if (!runs) return fail(runs.error());
  d.runs = std::move(*runs);
  auto parents = db->parents_of(o.id);
  if (!parents) return fail(parents.error());
  d.parents = std::move(*parents);
  auto children = db->children_of(o.id);
  if (!children) return fail(children.error());
  d.children = std::move(*children);
  auto events = db->events_after(o.id, 0, 30);
  if (!events) return fail(events.error());
  d.events = std::move(*events);
  auto comments = db->list_comments(o.id, 30);
  if (!comments) return fail(comments.error());
  d.comments = std::move(*comments);

  if (o.json)
    print_json(to_json(d));
  else
    print_show_text(d);
  return {};
}

Status search(const verb::Search& o) {
  auto db = open_board();
  if (!db) return fail(db.error());
  auto hits = db->search_tasks(o.query, o.limit);
  if (!hits) return fail(hits.error());

  // As in `list`, JSON output is chosen before the empty check, so no hits print as [].
  if (o.json) {
    print_json(json_array(*hits));
    return {};
  }
  if (hits->empty()) {
    project::print_line("(no matches)");
    return {};
  }
  std::string out;
  for (const auto& h : *hits) {
    // Each hit takes two lines, or three with a snippet. The score is rounded to three decimals
    // for display, while the JSON form comes from the record itself.
    out += fmt::format("{} [{:<8}] @{:<12} pri={:>3}  bm25={:.3f}\n", h.id, h.status,
                       or_dash(h.assignee), h.priority, h.score);
    out += fmt::format("   {}\n", h.title);
    // An empty snippet is treated like an absent one, which avoids a line holding only the indent.
    if (h.body_snippet && !h.body_snippet->empty()) out += fmt::format("   {}\n", *h.body_snippet);
  }
  project::print_text(out);
  return {};
}

Status runs(const verb::Runs& o) {
  auto db = open_board();
  if (!db) return fail(db.error());
  // The task itself is not looked up here, so "(no runs)" says only that the store returned no
  // runs for this id, not that the task exists.
  auto list = db->list_runs(o.id);
  if (!list) return fail(list.error());

  if (o.json) {
    print_json(json_array(*list));
    return {};
  }
  if (list->empty()) {
    project::print_line("(no runs)");
    return {};
  }
  std::string out;
  for (const auto& r : *list) {
    // The two placeholders are independent: "(running)" stands for a missing end time and "(open)"
    // for a missing outcome.
    out += fmt::format("#{} {:<10} {} → {}  outcome={}\n", r.attempt_no, or_dash(r.profile),
                       offset_time_text(r.started_at),
                       r.ended_at ? offset_time_text(*r.ended_at) : "(running)",
                       r.outcome.value_or("(open)"));
    // Only an absent summary is skipped; an empty one still prints its label.
    if (r.summary) out += fmt::format("   summary: {}\n", *r.summary);
  }
  project::print_text(out);
  return {};
}

}  // namespace orv::cli::board
