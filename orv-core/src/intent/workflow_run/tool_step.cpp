// The workflow step's tool call over the one tool road.
#include "workflow_run/tool_step.h"

#include <chrono>
#include <utility>

#include "tool_call/pipeline.h"
#include "project/project_root.h"

namespace orv::workflow {

// Packs one step's tool call into a request, sends it with the caller's pool and database, and
// turns the answer into a StepCall. A failed call comes back as message text alone, with no time
// and no partial result.
std::expected<StepCall, std::string> call_step_tool(db::Database& db, connection_pool::ConnectionPool& pool,
                                                    std::string_view server, std::string_view tool,
                                                    nlohmann::json arguments, const std::filesystem::path& project_root,
                                                    std::optional<std::chrono::milliseconds> limit) {
  tool_call::Request request;
  request.server = std::string(server);
  request.tool = std::string(tool);
  request.arguments = std::move(arguments);
  request.project_root = project_root.empty() ? project::resolve_project_root() : project_root;
  request.limit = limit;
  auto answer = tool_call::call(tool_call::Road{pool, &db}, std::move(request));
  if (!answer) return std::unexpected(answer.error().error.message());
  // The cast drops the fraction, so 1.9 ms counts as 1. A negative time becomes 0 below, because
  // the unsigned field would wrap it to a huge number.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(answer->elapsed).count();
  return StepCall{std::move(answer->value), static_cast<std::uint64_t>(ms < 0 ? 0 : ms)};
}

}  // namespace orv::workflow
