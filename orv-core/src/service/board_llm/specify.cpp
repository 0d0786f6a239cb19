// The specifier; see specify.h.
#include "board_llm/specify.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/json_record.h"
#include "util/json_instances.h"

namespace orv::board {

// Rewrites one task into a structured spec with one model call. specify_task loads the task,
// refuses a body that already looks expanded unless forced, and sends specify_prompt with the
// names from assignee_hint. The answer, parsed by read_answer, fills a report that keeps the old
// title and body beside the new. A dry run stops there; otherwise the patch and its event are
// written in one transaction, and the report is returned only if that succeeds.
template <>
Result<specify::SpecifyOutput> read_answer<specify::SpecifyOutput>(std::string_view answer) {
  auto output = config::json_record::from_text<specify::SpecifyOutput>(answer);
  if (!output)
    return fail(answer_parse_error(answer, config::json_record::error_text(output.error())));
  return *std::move(output);
}

namespace specify {
namespace {

constexpr std::size_t kHintNames = 8;
// Goes between the brackets of the prompt's assignee line when there is no name to list.
constexpr std::string_view kNoAssignees = "(none configured)";

// A plain, case-sensitive search anywhere in the body: "see Acceptance Criteria below" counts as
// expanded, "## goal" does not. A task without a body never does.
bool looks_expanded(const std::optional<std::string>& body) {
  if (!body) return false;
  for (std::string_view mark : {"## Acceptance Criteria", "Acceptance Criteria", "## Goal"})
    if (body->find(mark) != std::string::npos) return true;
  return false;
}

// The names of the busiest-by-name assignees the model may choose from; a
// failed read offers nobody rather than failing the call.
std::string assignee_hint(BoardDatabase& db) {
  auto loads = db.assignee_loads();
  if (!loads || loads->empty()) return std::string(kNoAssignees);
  // The views point into loads, which must stay alive until the names are joined.
  std::vector<std::string_view> names;
  for (const AssigneeLoad& load : *loads) {
    // Keeps the first eight in the order assignee_loads gives them, so that order decides who is
    // offered.
    if (names.size() == kHintNames) break;
    names.push_back(load.name);
  }
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

std::string specify_prompt(std::string_view assignee_hint, std::string_view title,
                           std::string_view body) {
  // Doubled braces print as single ones. The doubled backslashes leave a literal \n in the text,
  // showing the model how line breaks look inside a JSON string.
  return fmt::format(
      "You are a kanban task editor. Given a one-line idea, produce a structured task spec.\n"
      "Output STRICT JSON with this exact shape:\n"
      "{{\n"
      "  \"title\": \"≤80 chars, imperative\",\n"
      "  \"body\": \"markdown with sections: ## Context\\n## Goal\\n## Acceptance Criteria (3-5 "
      "bullets)\",\n"
      "  \"suggested_assignee\": null or one of: [{}],\n"
      "  \"estimated_runtime_seconds\": integer (300-3600 typical),\n"
      "  \"blocked_if_missing\": [] or list of preconditions\n"
      "}}\n"
      "No prose. No code fences. JSON only.\n"
      "\n"
      "Task title: {}\n"
      "Task body: {}\n",
      assignee_hint, title, body);
}

Result<SpecifyReport> specify_task(BoardDatabase& db, std::string_view task_id, bool dry_run,
                                   bool force, const Answerer& ask) {
  auto loaded = db.get_task(task_id);
  if (!loaded) return fail(loaded.error().context("load task"));
  // Two layers: the Result tells whether the read worked, the optional inside it whether the task
  // exists.
  if (!*loaded) return fail(fmt::format("task {} not found", task_id));
  // Refers into loaded, so it keeps the values from before the patch, and loaded must live until
  // the transaction is done.
  const Task& task = **loaded;
  // Decided before the model is asked, so a refusal costs no call.
  if (!force && looks_expanded(task.body)) {
    return fail(fmt::format(
        "task {} already looks expanded (Acceptance/Goal present). Pass --force to re-specify.",
        task_id));
  }
  const std::string old_body = task.body.value_or("");
  auto answer =
      claude_json<SpecifyOutput>(specify_prompt(assignee_hint(db), task.title, old_body), ask);
  if (!answer) return fail(answer.error().context("specify LLM call"));

  // The applied flag is set before anything is written; that holds because a failed write returns
  // an error and never this report.
  SpecifyReport report{
      .estimated_runtime_seconds = answer->estimated_runtime_seconds,
      .title = answer->title,
      .body = answer->body,
      .suggested_assignee = answer->suggested_assignee,
      .blocked_if_missing = answer->blocked_if_missing,
      .task_id = task.id,
      .old_title = task.title,
      .old_body = old_body,
      .applied = !dry_run,
  };
  if (dry_run) return report;

  TaskPatch patch;
  patch.title = report.title;
  patch.body = report.body;
  // A missing or null suggestion leaves the patch field unset, so the current assignee stays; the
  // runtime limit below works the same way.
  if (report.suggested_assignee) patch.assignee = report.suggested_assignee;
  if (report.estimated_runtime_seconds)
    patch.max_runtime_seconds = report.estimated_runtime_seconds;
  // Keeps "not answered" apart from "nothing is missing": an absent list is recorded as null, an
  // empty one as [].
  nlohmann::json blocked = nullptr;
  if (report.blocked_if_missing) blocked = *report.blocked_if_missing;
  const nlohmann::json payload = {
      {"blocked_if_missing", blocked}, {"model", llm_model()}, {"source", "specify"}};
  // The proposal and the event that reports it are kept together or not at all.
  auto applied = db.in_one_transaction<void>([&]() -> Status {
    if (auto written = db.update_task(task.id, patch); !written)
      return fail(written.error().context("apply specify patch"));
    // Returning the error is what takes the patch back. The planner differs here, as it ignores a
    // failed event.
    if (auto logged = db.append_event(task.id, "specified", payload, "cli"); !logged) return fail(logged.error());
    return {};
  });
  if (!applied) return fail(applied.error());
  return report;
}

}  // namespace specify
}  // namespace orv::board
