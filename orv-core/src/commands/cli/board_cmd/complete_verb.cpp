// `board complete`: ends the task's run as completed and moves the task on:
// held for approval at the "running→done" gate, to its template's next
// stage, or done. Every write of the verb is one transaction, so a failure
// at any step leaves no finished run and no "completed" event behind, and a
// retry records the completion once.
#include <optional>
#include <string>
#include <variant>

#include "board/board_database.h"
#include "cli/board_cmd/completion.h"
#include "cli/board_cmd/frame.h"
#include "cli/board_cmd/verbs.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::cli::board {

namespace {

using orv::board::RunOutcome;
using orv::board::StageAdvance;
using orv::board::TaskStatus;

// Stored as the run's summary and in the "completed" event when the caller gives no summary.
constexpr std::string_view kDefaultSummary = "completed via CLI";
constexpr std::string_view kDoneGate = "running→done";

using Outcome = std::variant<CompletionReport, SuspendedReport>;

std::string status_text(TaskStatus status) { return std::string(orv::board::task_status_text(status)); }

// Runs inside the transaction that complete opens, so an early return with an error also undoes
// the writes made before it. The order matters: settle which run is meant, finish it, record the
// event, and only then choose between the approval gate, the next stage and done.
Result<Outcome> complete_in(orv::board::BoardDatabase& db, const verb::Complete& options) {
  auto task = require_task(db, options.id);
  if (!task) return fail(task.error());
  const std::string summary = options.summary ? *options.summary : std::string(kDefaultSummary);

  // Parsed before the first write, so malformed metadata ends the verb before a run is started or
  // finished. The parsed value goes only to request_approval; finish_run and the event get the
  // option's text as given.
  std::optional<nlohmann::json> metadata;
  if (options.metadata) {
    auto parsed = util::parse_json(*options.metadata);
    if (!parsed) return fail(Error("--metadata must be valid JSON: " + parsed.error().message()));
    metadata = std::move(*parsed);
  }

  // Finishing needs a run id, so a task without a current run gets one started here, under its
  // assignee or with no profile when it has none.
  std::string run_id;
  if (task->current_run_id) {
    run_id = *task->current_run_id;
  } else {
    std::optional<std::string_view> profile;
    if (task->assignee) profile = *task->assignee;
    auto started = db.start_run(task->id, profile);
    if (!started) return fail(started.error());
    run_id = std::move(*started);
  }

  std::optional<std::string_view> metadata_text;
  if (options.metadata) metadata_text = *options.metadata;
  if (auto s = db.finish_run(run_id, RunOutcome::Completed, summary, metadata_text, std::nullopt); !s)
    return fail(s.error());

  nlohmann::json completed = nlohmann::json::object();
  completed["metadata"] = util::json_or_null(options.metadata);
  completed["run_id"] = run_id;
  completed["summary"] = summary;
  if (auto e = db.append_event(task->id, "completed", completed, kCliActor); !e) return fail(e.error());

  // Asked after the run is finished and the event appended, so a held task already has both; what
  // waits for approval is the stage advance or the move to done.
  auto gated = db.requires_approval(task->id, kDoneGate);
  if (!gated) return fail(gated.error());
  if (*gated) {
    if (auto s = db.request_approval(task->id, kDoneGate, run_id, metadata ? &*metadata : nullptr, kCliActor); !s)
      return fail(s.error());
    return Outcome(SuspendedReport{task->id, run_id, status_text(TaskStatus::PendingApproval), std::string(kDoneGate)});
  }

  // Only Advanced returns from this branch, reported as ready; the other outcomes (no template,
  // terminal) fall through to done.
  auto advance = db.advance_stage(task->id);
  if (!advance) return fail(advance.error());
  if (advance->kind == StageAdvance::Kind::Advanced) {
    nlohmann::json moved = nlohmann::json::object();
    moved["next_step_key"] = advance->next_key;
    moved["run_id"] = run_id;
    if (auto e = db.append_event(task->id, "stage_advanced", moved, kCliActor); !e) return fail(e.error());
    return Outcome(CompletionReport{task->id, run_id, status_text(TaskStatus::Ready), *advance});
  }
  if (auto s = db.set_status(task->id, TaskStatus::Done); !s) return fail(s.error());
  return Outcome(CompletionReport{task->id, run_id, status_text(TaskStatus::Done), *advance});
}

}  // namespace

// Printing waits until in_one_transaction has returned without an error, so a completion that was
// undone is never reported as a success. The outcome has two alternatives, so when it is not a
// SuspendedReport, std::get finds the CompletionReport.
Status complete(const verb::Complete& options) {
  auto db = open_board();
  if (!db) return fail(db.error());
  auto outcome = db->in_one_transaction<Outcome>([&]() { return complete_in(*db, options); });
  if (!outcome) return fail(outcome.error());
  if (const auto* suspended = std::get_if<SuspendedReport>(&*outcome))
    print_suspended(*suspended, options.json);
  else
    print_completion(std::get<CompletionReport>(*outcome), options.json);
  return {};
}

}  // namespace orv::cli::board
