// The in-process run of orv's own tools; see execute_tool.h.
#include "mcp_server/execute_tool.h"

#include <array>

#include "mcp_server/context.h"
#include "mcp_server/dispatch.h"
#include "nl_time/schedule_request.h"
#include "nl_time/time_expression.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 11> kBuiltIn = {
    "qc_remind",          "qc_schedule_add",    "qc_schedule_list", "qc_schedule_pause",
    "qc_schedule_resume", "qc_schedule_cancel", "qc_load_skill",    "qc_list_skills",
    "qc_search_skills",   "qc_skills_create",   "qc_workspace_run_command"};

// The two listing tools take no arguments.
bool takes_no_arguments(std::string_view name) {
  return name == "qc_list_skills" || name == "qc_schedule_list";
}

bool has_text(const json& arguments, const char* key, bool blank_counts_as_missing) {
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return false;
  const auto& text = it->get_ref<const std::string&>();
  return blank_counts_as_missing ? !util::trim(text).empty() : !text.empty();
}

// A value that is not an object is kept: the handlers find none of their
// keys in it, and it comes back as the arguments used.
json read_arguments(const std::optional<std::string>& text) {
  if (!text) return json::object();
  auto parsed = util::parse_json(*text);
  if (!parsed) return json::object();
  return std::move(*parsed);
}

}  // namespace

json builtin_arguments(std::string_view tool_name, const std::optional<std::string>& arguments_text,
                       std::string_view query) {
  json arguments = read_arguments(arguments_text);
  // A reminder or schedule routed from a sentence often comes without its
  // arguments filled: the sentence itself then says what and when.
  if (tool_name == "qc_remind" &&
      (!has_text(arguments, "text", true) || !has_text(arguments, "at", true))) {
    if (auto parsed = nl_time::parse_time_expression_now(query)) arguments = std::move(*parsed);
  } else if (tool_name == "qc_schedule_add" && !has_text(arguments, "query", false)) {
    if (auto parsed = nl_time::parse_schedule_request(query)) arguments = std::move(*parsed);
  }
  return arguments;
}

Result<std::pair<json, json>> execute_tool(std::shared_ptr<db::Database> db,
                                           std::string_view tool_name,
                                           const std::optional<std::string>& arguments_text,
                                           std::string_view query, bool json_mode,
                                           std::shared_ptr<db::Database> memory_db) {
  (void)json_mode;
  json arguments = builtin_arguments(tool_name, arguments_text, query);
  // Built before the name is looked at, and dropped with the call, so that
  // nothing a handler loads outlives it.
  auto context = new_brain_loader(std::move(db), std::move(memory_db));
  if (!context) return std::unexpected(context.error());
  context->in_process = true;

  bool known = false;
  for (const std::string_view name : kBuiltIn) known = known || name == tool_name;
  if (!known) return fail("Unknown built-in tool: " + std::string(tool_name));

  const json given = takes_no_arguments(tool_name) ? json::object() : arguments;
  auto outcome = call_tool(given, *context, tool_name, context->vault);
  if (!outcome) return std::unexpected(outcome.error());
  if (!*outcome) return fail("Unknown built-in tool: " + std::string(tool_name));
  return std::pair<json, json>(std::move(**outcome), std::move(arguments));
}

}  // namespace orv::mcp_server
