// Step 6 of the dispatcher tick: within the concurrency ceiling, claim ready
// tasks one after another, open a run for each, prepare its workspace, model,
// context and write token, and start a local Claude worker or hand the task
// to the gateway (or, with real spawning off, record a placeholder start).
// Every outcome leaves the task in a state a later tick can act on: a start
// failure frees the claim and puts the task back to "ready" (or gives it
// up), the daily cap finishes the run before blocking the task.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "board/board_database.h"
#include "board/report_types.h"
#include "board_dispatch/dispatcher.h"
#include "util/error.h"

namespace orv::db {
class Database;
}  // namespace orv::db

namespace orv::board::dispatcher {

// The fixed guidance that ends every worker's system prompt and goes into
// its context (ends with a line feed).
std::string_view worker_guidance();

// "You are an orv Board worker. Your task id is <id>. Read your task with
// board_show() and do the work. Close with board_complete(summary,
// metadata) on success, board_block(reason) if stuck."
std::string worker_prompt(std::string_view task_id);

// Claims and starts up to min(max_concurrent - running, max_parallel_per_tick)
// ready tasks, adding to report.spawned / spawn_failed / gave_up. `core`
// mints write tokens and goes to the worker start (null: none); `memory`
// feeds the worker context (null: no recall). Returns the first store error,
// which ends the tick; start failures are handled per task.
Status claim_and_spawn(BoardDatabase& store, const DispatcherConfig& cfg,
                       const std::filesystem::path& project_root,
                       const std::shared_ptr<db::Database>& core,
                       const std::shared_ptr<db::Database>& memory, TickReport& report);

}  // namespace orv::board::dispatcher
