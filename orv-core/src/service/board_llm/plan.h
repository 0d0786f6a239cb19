// The planner: a plan written in markdown turned into board tasks through
// one Claude call. The answer is an ordered list of tasks naming the ones
// they depend on by position; every task is created ("todo", by "cli:plan"),
// then linked to its dependencies, and one "plan_decomposed" event marks
// the first; all of it in one transaction. Runs on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_database.h"
#include "board_llm/claude_json.h"
#include "util/error.h"

namespace orv::board::plan {

// One task of the planner's answer. Members of other names are ignored; a
// member given twice, a missing title or body, or a null priority or
// dependency list makes the answer unreadable.
struct PlanTask {
  static constexpr std::string_view kName = "PlanTask";
  static constexpr bool kTableOnly = true;
  std::string title;
  std::string body;
  std::vector<std::uint64_t> deps_on_index;  // positions in the same answer
  std::optional<std::string> suggested_assignee;
  std::int64_t priority = 50;
  void fields(auto& f) {
    f.required("title", title);
    f.required("body", body);
    f("deps_on_index", deps_on_index);
    f("suggested_assignee", suggested_assignee);
    f("priority", priority);
  }
};

// The most tasks a plan may have unless told otherwise (--max).
inline constexpr std::size_t kDefaultPlanCap = 30;
// The actor of the created tasks' "created" events.
inline constexpr std::string_view kPlanActor = "cli:plan";

// The plan text: the file's whole content (UTF-8) or the inline text.
// "need a file path or --text", "pass either a file path OR --text, not
// both", "read plan from <path>" over the read error.
Result<std::string> plan_source(const std::optional<std::filesystem::path>& path,
                                const std::optional<std::string>& text);

// The prompt sent for `source` with at most `cap` tasks.
std::string plan_prompt(std::size_t cap, std::string_view source);

// Where the planner writes: `out` takes the report, `err` the "[plan] "
// warnings; each text given ends with its line break.
struct PlanSinks {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// Decomposes `source` into tasks of `db` (the store already open). Writes
// the report ("✓ created N task(s), L link(s)" and the ids, or the dry
// run's list) and the warnings to `sinks`. Nothing is
// written for a dry run, a blank source, a failed call, an empty answer,
// one longer than `cap`, or a creation that fails.
Status plan_tasks(BoardDatabase& db, std::string_view source, bool dry_run, std::size_t cap,
                  const PlanSinks& sinks, const Answerer& ask = claude_answer);

}  // namespace orv::board::plan

namespace orv::board {
template <>
Result<std::vector<plan::PlanTask>> read_answer<std::vector<plan::PlanTask>>(
    std::string_view answer);
}  // namespace orv::board
