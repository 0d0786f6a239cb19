// The brain loader's call of one outside tool: the `call` command's road
// (gate, output paths, worker-or-pool, audited call) with the loader's time
// limit and its rule that a tool result reporting an error is an error.
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "brain_loader/loader.h"
#include "brain_loader/readers.h"
#include "connection_pool/pool.h"
#include "db/database.h"
#include "project/output.h"
#include "tool_call/pipeline.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;


std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string pretty(const json& value) {
  try {
    return value.dump(2);
  } catch (const std::exception&) {
    return "Failed to serialize";
  }
}

void response_diagnostics(std::string_view server, std::string_view tool, const Result<json>& outcome) {
  if (!debug_enabled()) return;
  debug_note(fmt::format("🔍 [RESPONSE DEBUG] Server: {}, Tool: {}", server, tool));
  if (!outcome) {
    debug_note(fmt::format("🔍 [RESPONSE DEBUG] Error result: {}", outcome.error().chain()));
    return;
  }
  const json& value = *outcome;
  debug_note(fmt::format("🔍 [RESPONSE DEBUG] Raw response: {}", pretty(value)));
  if (value.is_object()) {
    std::string keys;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!keys.empty()) keys += ", ";
      keys += json(it.key()).dump();
    }
    debug_note(fmt::format("🔍 [RESPONSE DEBUG] Response keys: Some([{}])", keys));
  } else {
    debug_note("🔍 [RESPONSE DEBUG] Response keys: None");
  }
  if (value.is_object() && value.contains("content"))
    debug_note(fmt::format("🔍 [RESPONSE DEBUG] Content found: {}", pretty(value["content"])));
  else
    debug_note("🔍 [RESPONSE DEBUG] No 'content' field found");
  if (value.is_object() && value.contains("result"))
    debug_note(fmt::format("🔍 [RESPONSE DEBUG] Result field found: {}", pretty(value["result"])));
}

}  // namespace

std::optional<std::string> tool_error_text(const json& result) {
  if (!result.is_object()) return std::nullopt;
  auto flag = result.find("isError");
  if (flag == result.end() || !flag->is_boolean() || !flag->get<bool>()) return std::nullopt;
  if (auto content = result.find("content"); content != result.end()) {
    if (content->is_array() && !content->empty()) {
      const json& first = content->front();
      if (first.is_object()) {
        if (auto text = first.find("text"); text != first.end() && text->is_string()) return text->get<std::string>();
      }
    }
    return "Unknown error";
  }
  if (auto structured = result.find("structuredContent"); structured != result.end()) {
    if (structured->is_object()) {
      if (auto message = structured->find("message"); message != structured->end() && message->is_string())
        return message->get<std::string>();
    }
    return "Unknown error";
  }
  return "Tool execution failed (isError: true)";
}

std::optional<std::chrono::milliseconds> tool_timeout_for(BrainLoader& loader, std::string_view server,
                                                          std::string_view tool) {
  if (auto stored = loader.db()->get_tool_timeout(server, tool); stored && stored->has_value()) {
    if (**stored > 0) return std::chrono::seconds(**stored);
    // A negative count reads as no row, as a NULL would: the table decides.
    if (**stored == 0) return std::nullopt;
  }
  const std::string lower_tool = lower(tool);
  const std::string lower_server = lower(server);
  if (lower_tool.find("audit") != std::string::npos) return std::chrono::seconds(30);
  if (lower_server.find("figma") != std::string::npos) return std::chrono::seconds(30);
  if (lower_server.find("chrome-devtools") != std::string::npos) return std::chrono::seconds(30);
  if (lower_server.find("stackoverflow-mcp") != std::string::npos) return std::chrono::seconds(60);
  return std::chrono::seconds(10);
}

Result<json> BrainLoader::call_tool(std::string_view server, std::string_view tool, json arguments) {
  auto cleaned = clean_and_convert(server, tool, std::move(arguments));
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  tool_call::Request request{std::string(server), std::string(tool), std::move(*cleaned), project_root_};
  request.road_diagnostics = false;
  request.skip_hold = true;
  request.limit = tool_timeout_for(*this, server, tool);
  if (debug_enabled() && !project_root_.empty()) {
    if (auto lifecycle = db_->server_lifecycle_type(server); lifecycle && *lifecycle == "daemon_stdio")
      debug_note(fmt::format("🔄 [daemon_stdio] Routing {}/{} through worker", server, tool));
  }
  auto answer = tool_call::call(tool_call::Road{*pool_, db_.get()}, std::move(request));
  Result<json> outcome = answer ? Result<json>(std::move(answer->value))
                                : Result<json>(std::unexpected(std::move(answer.error().error)));
  response_diagnostics(server, tool, outcome);
  if (!outcome) return outcome;
  if (auto text = tool_error_text(*outcome)) return fail(std::move(*text));
  return outcome;
}

}  // namespace orv::brain_loader
