// The worker route of a "daemon_stdio" server: one "tool" request to the
// project's warm worker, over the same exchange the `call` command uses.
#include <chrono>

#include "brain_loader/loader.h"
#include "tool_call/pipeline.h"
#include "util/json_instances.h"

namespace orv::brain_loader {

Result<nlohmann::json> call_tool_via_worker(BrainLoader& loader, std::string_view server, std::string_view tool,
                                            const nlohmann::json& arguments,
                                            std::optional<std::chrono::milliseconds> limit) {
  // The same wait as the road of the `call` command: the tool's limit and
  // the worker's own hop.
  const std::chrono::milliseconds wait = tool_call::worker_wait(limit);
  // The error keeps the exchange's code: only an unreachable worker lets the
  // caller try the pool, so a tool never runs twice.
  auto value = tool_call::call_worker(loader.project_root(), server, tool, arguments, wait);
  if (!value) return value;
  if (auto failed = tool_error_text(*value)) return fail(std::move(*failed));
  return value;
}

}  // namespace orv::brain_loader
