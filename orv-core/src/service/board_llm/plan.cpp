// The planner; see plan.h.
#include "board_llm/plan.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/json_record.h"
#include "util/file.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::board {

// Turns a written plan into linked board tasks with one model call. plan_source settles the text,
// plan_prompt wraps it with the task cap, and plan_tasks asks for an answer that read_answer
// parses into PlanTask rows. Checks for a blank source, an empty answer and an answer over the cap
// all come before any write. create_and_link then stores the tasks and their links in one
// transaction, relying on a task's position in the answer being the position of its id.
template <>
Result<std::vector<plan::PlanTask>> read_answer<std::vector<plan::PlanTask>>(
    std::string_view answer) {
  auto tasks = config::json_record::from_text<std::vector<plan::PlanTask>>(answer);
  if (!tasks)
    return fail(answer_parse_error(answer, config::json_record::error_text(tasks.error())));
  return *std::move(tasks);
}

namespace plan {
namespace {

// Shows positions as the model gave them: {0, 2} becomes "[0, 2]" and an empty list "[]".
std::string deps_text(const std::vector<std::uint64_t>& deps) {
  return fmt::format("[{}]", fmt::join(deps, ", "));
}

// What the transaction hands back for the report: ids[i] belongs to tasks[i], and links counts the
// add_link calls that succeeded.
struct Created {
  std::vector<std::string> ids;
  std::size_t links = 0;
};

// Pass 1 creates every task in the answer's order, pass 2 links each to its
// dependencies, then the decomposition event goes on the first task. One
// transaction: a creation that fails leaves nothing behind, while a refused
// link (or the event) undoes only itself and the plan goes on.
Result<Created> create_and_link(BoardDatabase& db, const std::vector<PlanTask>& tasks,
                                const std::function<void(std::string_view)>& err) {
  return db.in_one_transaction<Created>([&]() -> Result<Created> {
    Created made;
    for (const PlanTask& task : tasks) {
      NewTask row;
      row.title = task.title;
      row.body = task.body;
      row.status = TaskStatus::Todo;
      row.assignee = task.suggested_assignee;
      row.priority = task.priority;
      row.actor = std::string(kPlanActor);
      auto created = db.create_task(row);
      if (!created) return fail(created.error().context("create task"));
      // Appending in answer order is what lets the second pass use a dependency's position
      // directly as an index into ids.
      made.ids.push_back(created->id);
    }
    // Needs every id to exist first, because a dependency may point forward: task 0 may list
    // position 1.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      for (std::uint64_t d : tasks[i].deps_on_index) {
        // Must come before ids is indexed. With 3 tasks, position 3 is already out of range; a
        // task naming its own position is skipped too.
        if (d == i || d >= made.ids.size()) {
          err(fmt::format("[plan] task {} has invalid dep_idx {}, skipping\n", made.ids[i], d));
          continue;
        }
        const std::string& parent = made.ids[static_cast<std::size_t>(d)];
        // The dependency is the parent and the task that waits for it is the child.
        if (auto linked = db.add_link(parent, made.ids[i]); !linked) {
          err(fmt::format("[plan] add_link {}→{} failed: {}\n", parent, made.ids[i],
                          linked.error().chain()));
          continue;
        }
        // Counts accepted calls, not stored rows: a position listed twice adds 2 here but leaves
        // one link.
        ++made.links;
      }
    }
    // Built after both passes so the link count is final. The event goes to ids.front(), so tasks
    // must not be empty; plan_tasks ensures that.
    const nlohmann::json payload = {{"links_created", made.links},
                                    {"model", llm_model()},
                                    {"source", "plan"},
                                    {"task_count", made.ids.size()}};
    (void)db.append_event(made.ids.front(), "plan_decomposed", payload, "cli");
    return made;
  });
}

}  // namespace

Result<std::string> plan_source(const std::optional<std::filesystem::path>& path,
                                const std::optional<std::string>& text) {
  if (!path && !text) return fail("need a file path or --text");
  if (path && text) return fail("pass either a file path OR --text, not both");
  // Past the two checks exactly one source is set, so without text the path below can be
  // dereferenced.
  if (text) return *text;
  // Shared by both failures below, so an unreadable file and a badly encoded one carry the same
  // outer message and differ in their cause.
  const std::string shown = fmt::format("read plan from {}", util::path_text(*path));
  auto content = util::read_file(*path);
  if (!content) return fail(content.error().context(shown));
  if (!util::is_valid_utf8(*content))
    return fail(Error("stream did not contain valid UTF-8").context(shown));
  return *std::move(content);
}

// Doubled braces come out as single ones; the two plain pairs take cap and source, in that order.
// Braces inside source are left alone, since it is an argument and not part of the format.
std::string plan_prompt(std::size_t cap, std::string_view source) {
  return fmt::format(
      "You are a kanban planner. Given a project plan in markdown, output a JSON array of tasks\n"
      "ordered for parallel execution where possible.\n"
      "\n"
      "Schema:\n"
      "[\n"
      "  {{\n"
      "    \"title\": \"≤80 chars, imperative\",\n"
      "    \"body\": \"markdown with ## Context / ## Goal / ## Acceptance Criteria\",\n"
      "    \"deps_on_index\": [0, 2],\n"
      "    \"suggested_assignee\": null or string,\n"
      "    \"priority\": 1-100 (default 50)\n"
      "  }},\n"
      "  ...\n"
      "]\n"
      "\n"
      "Rules:\n"
      "- Each task must be independently completable.\n"
      "- Decompose to ≤30-minute units where reasonable.\n"
      "- ≤{} tasks total.\n"
      "- No prose. No code fences. JSON array only.\n"
      "\n"
      "Plan:\n"
      "{}\n",
      cap, source);
}

Status plan_tasks(BoardDatabase& db, std::string_view source, bool dry_run, std::size_t cap,
                  const PlanSinks& sinks, const Answerer& ask) {
  // Trimming serves this test alone; the prompt gets the source with its blanks. Being first, it
  // also spares a model call.
  if (util::trim(source).empty()) return fail("plan source is empty");
  auto tasks = claude_json<std::vector<PlanTask>>(plan_prompt(cap, source), ask);
  if (!tasks) return fail(tasks.error().context("plan LLM call"));
  if (tasks->empty()) return fail("planner returned 0 tasks — refusing to no-op");
  // Refuses the whole answer instead of cutting it, since dropped tasks could be ones others
  // depend on. With a cap of 30, 30 tasks pass and 31 do not.
  if (tasks->size() > cap)
    return fail(fmt::format("planner returned {} tasks (cap is {})", tasks->size(), cap));

  // Comes after the model call and the checks, so a dry run still asks the model and can fail for
  // the same reasons. Dependencies are printed unchecked.
  if (dry_run) {
    sinks.out(fmt::format("--- {} task(s) (dry-run) ---\n", tasks->size()));
    for (std::size_t i = 0; i < tasks->size(); ++i) {
      const PlanTask& t = (*tasks)[i];
      sinks.out(fmt::format("  [{}] {} (deps: {}, priority: {})\n", i, t.title,
                            deps_text(t.deps_on_index), t.priority));
    }
    return {};
  }

  auto made = create_and_link(db, *tasks, sinks.err);
  if (!made) return fail(made.error());
  // Printed only once the transaction has succeeded, so a rolled-back plan reports no ids. Link
  // warnings, by contrast, go to sinks.err while it is still running.
  sinks.out(fmt::format("✓ created {} task(s), {} link(s)\n", made->ids.size(), made->links));
  for (const std::string& id : made->ids) sinks.out(fmt::format("  {}\n", id));
  return {};
}

}  // namespace plan
}  // namespace orv::board
