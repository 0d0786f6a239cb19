/*
 * Runs a single tool call against a context that is built for that call and dropped after it, with
 * memory as an optional extra.
 */
#include "mcp_server/own_tool.h"

#include <system_error>

#include "db/database.h"
#include "mcp_server/context.h"
#include "mcp_server/dispatch.h"
#include "util/text.h"

namespace orv::mcp_server {

Result<std::optional<nlohmann::json>> run_own_tool(std::shared_ptr<db::Database> core,
                                                   const std::filesystem::path& memory_db,
                                                   std::string_view tool,
                                                   const nlohmann::json& arguments) {
  std::shared_ptr<db::Database> memory;
  std::error_code ec;
  // The error_code overload keeps a failed file check from throwing. A missing file and a failed
  // open both leave `memory` null, and the call goes ahead without it.
  if (!memory_db.empty() && std::filesystem::is_regular_file(memory_db, ec)) {
    if (auto opened = db::Database::new_memory(util::path_text(memory_db))) memory = *std::move(opened);
  }
  auto context = new_brain_loader(std::move(core), memory);
  if (!context) return fail(context.error());
  context->in_process = true;
  auto result = call_tool(arguments, *context, tool, context->vault);
  if (!result) return fail(result.error());
  return std::move(*result);
}

}  // namespace orv::mcp_server
