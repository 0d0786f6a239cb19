// The workflow runner: the steps of one menu option run in list order.
// Tool steps (each possibly a loop) fill their templates, may have LLM
// members written, call the tool through call_step_tool and capture values
// into the run's variables; steps of one `parallel_group` run together
// through the group runner when the first of them is reached; joins count
// the outcomes of earlier groups. A captured value that comes back empty
// from a step marked "stop_if_empty" ends the run after that step.
//
// The runner never fails: a failed step is a line on standard error and an
// entry of the returned list, and the run goes on (a blocked join and an
// empty stop_if_empty capture end it early). Progress goes to standard
// error, join summaries and group texts to standard output. One run is one
// thread; it borrows the database, pool and variables for its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json_instances.h"
#include "workflow/workflow.h"

namespace orv::db {
class Database;
}
namespace orv::connection_pool {
class ConnectionPool;
}
namespace orv::graph_group {
struct GroupStep;
}

namespace orv::workflow {

// The steps of `option` run against `db` and `pool`; `variables` is
// changed in place (`i` and captured values). The results come in the
// order they were produced (StepResult: workflow/workflow.h).
std::vector<StepResult> run_workflow(db::Database& db, connection_pool::ConnectionPool& pool,
                                     const WorkflowOption& option, Variables& variables);

// The value at `path` ("a.b.c": object members) of the JSON that starts at
// the first "{" of `text`; when that value holds a "content" array, the
// JSON inside its first "text" item is looked into instead. A string gives
// its text, another value its compact JSON; null or a missing member gives
// none.
std::optional<std::string> extract_capture(std::string_view text, std::string_view path);

// A step's label: its "id" when it has one, else "step_" and its 0-based
// position.
std::string step_label(const nlohmann::json& step, std::size_t position);

// The members of a parallel group (each with its position in the option's
// step list) as the group runner takes them: the label as `id`, `server`,
// `tool`, `on_fail` and `timeout_ms` copied, `args` expanded with the
// variables (no LLM templates). Never fails.
std::vector<graph_group::GroupStep> to_group_step(
    const std::vector<std::pair<std::size_t, const nlohmann::json*>>& members, const Variables& variables);

// How many times a step runs for its `loop` value (already expanded): a
// text of digits (an optional leading "+") that fits 64 bits, or a
// non-negative integer number; anything else, and no loop, is 1.
std::uint64_t loop_count(const nlohmann::json* loop);

}  // namespace orv::workflow
