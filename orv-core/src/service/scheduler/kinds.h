// The payload kinds the tick dispatches to, and the planning step of
// autonomous tasks. Each kind runs one task to its end, records it and
// re-arms it (after_run.h); none fails the tick.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "scheduler/kind.h"
#include "util/error.h"

namespace orv::scheduler {

// Every task whose payload type names no other kind: the program itself as
// a child, `brain <payload>` or `self-improve-run`.
void run_command_task(const KindContext& ctx);
// payload_type "skill" and "script".
void run_skill_task(const KindContext& ctx);
void run_script_task(const KindContext& ctx);
// payload_type "notify" (notifications and check-ins through the gateway).
void run_notify_task(const KindContext& ctx);
// payload_type "webhook".
void run_webhook_task(const KindContext& ctx);
// payload_type "mcp_tool".
void run_mcp_tool_task(const KindContext& ctx);
// payload_type "health_check" and "memory_query".
void run_check_task(const KindContext& ctx);
// payload_type "skill_run": one skill as a gateway turn.
void run_skill_run_task(const KindContext& ctx);
// payload_type "commitment": the reminder of one open loop.
void run_commitment_task(const KindContext& ctx);
// The task named "orv-heartbeat" and every "gateway_chat" task: the
// heartbeat briefing, which keeps its own records.
void run_heartbeat_task(const KindContext& ctx);

// The planner's next step for an autonomous task: the task text to run
// instead of the stored payload, and a schedule for its follow-up.
struct PlanStep {
  std::optional<std::string> task;
  std::optional<std::string> schedule;
};
// ORV_SCHEDULER_USE_PLANNING as the planning step reads it.
bool use_planning();
Result<PlanStep> plan_next_task(const std::filesystem::path& root, db::Database& core,
                                db::Database* memory, std::string_view stored_payload);

}  // namespace orv::scheduler
