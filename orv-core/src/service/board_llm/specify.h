// The specifier: one task (typically a one-line idea in triage) expanded
// through one Claude call into a title, a markdown body with Context, Goal
// and Acceptance Criteria, and optionally an assignee and a runtime cap.
// The task's status is left alone; a "specified" event records the change.
// Runs on the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_database.h"
#include "board_llm/claude_json.h"
#include "util/error.h"

namespace orv::board::specify {

// The specifier's answer. Members of other names are ignored; a member
// given twice or a missing title or body makes the answer unreadable.
struct SpecifyOutput {
  static constexpr std::string_view kName = "SpecifyOutput";
  static constexpr bool kTableOnly = true;
  std::string title;
  std::string body;
  std::optional<std::string> suggested_assignee;
  std::optional<std::int64_t> estimated_runtime_seconds;
  std::optional<std::vector<std::string>> blocked_if_missing;
  void fields(auto& f) {
    f.required("title", title);
    f.required("body", body);
    f("suggested_assignee", suggested_assignee);
    f("estimated_runtime_seconds", estimated_runtime_seconds);
    f("blocked_if_missing", blocked_if_missing);
  }
};

// What specify_task proposed, and whether it was written.
struct SpecifyReport {
  std::optional<std::int64_t> estimated_runtime_seconds;
  std::string title;
  std::string body;
  std::optional<std::string> suggested_assignee;
  std::optional<std::vector<std::string>> blocked_if_missing;
  std::string task_id;
  std::string old_title;
  std::string old_body;  // empty when the task had none
  bool applied = false;  // false for a dry run
};

// The prompt for a task with `title` and `body` (empty when none), offering
// `assignee_hint` ("(none configured)" when there is nobody to offer).
std::string specify_prompt(std::string_view assignee_hint, std::string_view title,
                           std::string_view body);

// Specifies the task. "task <id> not found"; without `force`, "task <id>
// already looks expanded (Acceptance/Goal present). Pass --force to
// re-specify." for a body holding "Acceptance Criteria" or "## Goal";
// "specify LLM call" / "apply specify patch" / "load task" over their
// causes. A dry run writes nothing.
Result<SpecifyReport> specify_task(BoardDatabase& db, std::string_view task_id, bool dry_run,
                                   bool force, const Answerer& ask = claude_answer);

}  // namespace orv::board::specify

namespace orv::board {
template <>
Result<specify::SpecifyOutput> read_answer<specify::SpecifyOutput>(std::string_view answer);
}  // namespace orv::board
