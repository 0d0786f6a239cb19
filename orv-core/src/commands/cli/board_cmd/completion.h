// What `board complete` reports: the report of a completed task (done, or
// ready at its next stage) and of a task suspended for approval, their text
// lines and JSON objects, and the JSON form of a stage advance.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "board/board_database.h"

namespace orv::cli::board {

// A completion that was not held for approval.
struct CompletionReport {
  std::string task_id;
  std::string run_id;
  std::string status;  // "done" or "ready"
  orv::board::StageAdvance advance;
};

// A completion held at the "running→done" gate.
struct SuspendedReport {
  std::string task_id;
  std::string run_id;
  std::string status;  // "pending_approval"
  std::string gate;    // "running→done"
};

// {"outcome": "no_template"} / {"outcome": "terminal"} /
// {"outcome": "advanced", "next_step_key": <key>}.
nlohmann::ordered_json stage_advance_json(const orv::board::StageAdvance& advance);

// The printed forms: with `json` the report's document (task_id, run_id,
// status and then advance or gate), else its one line; both end with a line
// break.
std::string completion_output(const CompletionReport& report, bool json);
std::string suspended_output(const SuspendedReport& report, bool json);

void print_completion(const CompletionReport& report, bool json);
void print_suspended(const SuspendedReport& report, bool json);

}  // namespace orv::cli::board
