// The printed forms of `board complete`'s two reports.
#include "cli/board_cmd/completion.h"

#include <fmt/format.h>

#include "cli/board_cmd/frame.h"
#include "project/output.h"
#include "util/json_instances.h"

namespace orv::cli::board {

using orv::board::StageAdvance;

// The key is added only for Advanced, so a reader of the JSON must test outcome before looking for
// next_step_key.
nlohmann::ordered_json stage_advance_json(const StageAdvance& advance) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["outcome"] = std::string(orv::board::stage_advance_text(advance.kind));
  if (advance.kind == StageAdvance::Kind::Advanced) out["next_step_key"] = advance.next_key;
  return out;
}

// The text follows advance.kind, not status: task t1 with run r1 moving to step review gives "✓ t1
// stage complete → next step 'review' (run r1)", while the other kinds give "✓ t1 completed (run
// r1)". The JSON keys appear in the order they are assigned, because ordered_json does not sort
// them.
std::string completion_output(const CompletionReport& report, bool json) {
  if (json) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["task_id"] = report.task_id;
    doc["run_id"] = report.run_id;
    doc["status"] = report.status;
    doc["advance"] = stage_advance_json(report.advance);
    return json_document(doc);
  }
  if (report.advance.kind == StageAdvance::Kind::Advanced)
    return fmt::format("✓ {} stage complete → next step '{}' (run {})\n", report.task_id, report.advance.next_key,
                       report.run_id);
  return fmt::format("✓ {} completed (run {})\n", report.task_id, report.run_id);
}

std::string suspended_output(const SuspendedReport& report, bool json) {
  if (json) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["task_id"] = report.task_id;
    doc["run_id"] = report.run_id;
    doc["status"] = report.status;
    doc["gate"] = report.gate;
    return json_document(doc);
  }
  // The task id fills the first and the last placeholder, so the line carries a complete approve
  // command for this task.
  return fmt::format("⏸  {} suspended pending approval (gate: {}) — run `./do board approve {}` to release\n",
                     report.task_id, report.gate, report.task_id);
}

// Both forms already end in a line break, so they are handed to print_text as they are.
void print_completion(const CompletionReport& report, bool json) {
  project::print_text(completion_output(report, json));
}

void print_suspended(const SuspendedReport& report, bool json) { project::print_text(suspended_output(report, json)); }

}  // namespace orv::cli::board
