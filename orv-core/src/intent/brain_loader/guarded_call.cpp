// The guarded call of one chosen tool: orv's own tools in process, then the
// session requirement, the arguments (given, or filled from the sentence),
// the missing-value and keyword-routing answers, PreToolUse hooks, the
// duplicate hold, the call on its route and PostToolUse hooks.
#include <algorithm>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "brain_loader/loader.h"
#include "brain_loader/readers.h"
#include "brain_loader/required_args.h"
#include "brain_loader/shell_quote.h"
#include "db/database.h"
#include "hook_engine/hook_engine.h"
#include "mcp_server/execute_tool.h"
#include "mutation_dedup/mutation_dedup.h"
#include "parameter_engine/engine.h"
#include "project/output.h"
#include "util/json.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;


void warn_line(std::string_view text) { project::print_error_text(fmt::format("{}\n", text)); }

json text_answer(std::string text) { return {{"content", json::array({{{"text", std::move(text)}, {"type", "text"}}})}}; }

std::string json_text(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

json not_run_answer(std::string_view server, std::string_view tool, const std::vector<std::string>& missing) {
  std::string needs, args;
  for (const auto& name : missing) {
    if (!needs.empty()) needs += " and ";
    needs += "'" + name + "'";
    if (!args.empty()) args += ", ";
    args += json_text(name) + ": \"…\"";
  }
  json answer = text_answer(fmt::format(
      "NOT RUN: {}::{} needs {}, and the message didn't give it. Call it yourself with the value filled in: "
      "orv_core_call(server={}, tool={}, args={{{}}}).",
      server, tool, needs, json_text(server), json_text(tool), args));
  answer["orv_not_run"] = true;
  return answer;
}

json held_answer(std::string_view server, std::string_view tool, const json& arguments) {
  std::string shown;
  try {
    shown = arguments.dump(2);
  } catch (const std::exception&) {
    shown = "{}";
  }
  json answer = text_answer(fmt::format(
      "⏸️ HELD — {}::{} changes external state and was matched by keyword routing, so it was NOT executed.\n"
      "Parameters inferred from the message text (may be wrong):\n{}\n"
      "If the user explicitly asked for this action, verify every parameter (especially recipients) and execute "
      "it exactly once via:\n./orv-core call {} {} '<verified-json>'",
      server, tool, shown, shell_word(server), shell_word(tool)));
  answer["orv_mutation_held"] = true;
  return answer;
}

json skipped_answer(std::string_view server, std::string_view tool) {
  return text_answer(fmt::format(
      "(Skipped: {}::{} was already executed moments ago — duplicate suppressed by the idempotency guard.)", server,
      tool));
}

bool slash_command(std::string_view query) {
  const auto start = query.find_first_not_of(" \t\n\r\f\v");
  return start != std::string_view::npos && query[start] == '/';
}

std::string joined(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += separator;
    out += name;
  }
  return out;
}

hook_engine::HookContext hook_context(std::string_view event, std::string_view server, std::string_view tool,
                                      const json& arguments, std::string_view query) {
  hook_engine::HookContext context;
  context.event_name = std::string(event);
  context.server_name = std::string(server);
  context.tool_name = std::string(tool);
  context.arguments = arguments;
  context.query = std::string(query);
  return context;
}

}  // namespace

Result<CallOutcome> BrainLoader::execute_tool_call(std::string_view server, std::string_view tool,
                                                   std::string_view query,
                                                   const std::optional<std::string>& tool_parameters,
                                                   const ExecutionContextPtr& context, bool json_mode,
                                                   bool from_directive) {
  if (server == "orv-core")
    return mcp_server::execute_tool(db_, tool, tool_parameters, query, json_mode, memory_db_);

  json session_config;
  if (auto config = db_->server_session_config(server)) {
    session_config = std::move(*config);
  } else {
    debug_note(fmt::format("⚠️ [Brain Loader] Failed to get session_config for {}: {}", server,
                           config.error().chain()));
    session_config = {{"requires_session", false}};
  }
  const bool needs_session = session_config.is_object() && session_config.contains("requires_session") &&
                             session_config["requires_session"].is_boolean() &&
                             session_config["requires_session"].get<bool>();
  debug_note(fmt::format("🔍 [Brain Loader] Server: {}, Tool: {}, requires_session: {}", server, tool,
                         needs_session ? "true" : "false"));

  json arguments;
  bool inferred = true;
  if (needs_session) {
    debug_note(fmt::format("✅ [Brain Loader] Routing {}::{} through session manager", server, tool));
    // Always filled from the sentence, then the same guards as a direct call.
    auto filled = session_arguments(server, tool, query);
    if (!filled) return std::unexpected(std::move(filled.error()));
    arguments = std::move(*filled);
  } else {
    debug_note(fmt::format("➡️ [Brain Loader] Direct execution for {}::{} (no session required)", server, tool));
    auto stored_schema = stored_input_schema(*db_, server, tool);
    if (!stored_schema) return std::unexpected(std::move(stored_schema.error()));
    json schema = std::move(*stored_schema);
    if (auto loaded = load_parameter_rules(server); !loaded)
      debug_note(fmt::format("⚠️ Server optimization failed for '{}': {}", server, loaded.error().chain()));
    std::optional<json> context_json;
    if (context) context_json = build_execution_context(*context);

    bool given = false;
    if (tool_parameters) {
      debug_note(fmt::format("🎯 Using provided tool_parameters: {}", *tool_parameters));
      if (auto parsed = util::parse_json(*tool_parameters)) {
        arguments = std::move(*parsed);
        given = true;
        inferred = false;
      } else {
        debug_note(fmt::format("⚠️ Invalid tool_parameters JSON: {}, falling back to extraction",
                               parsed.error().chain()));
      }
    } else {
      debug_note(fmt::format("🔧 Using parameter extraction for {}::{}", server, tool));
    }
    if (!given) {
      std::unique_lock lock(engine_->mutex);
      auto filled = parameter_engine::generate_parameters(*engine_->engine, server, tool, query, schema,
                                                          context_json ? &*context_json : nullptr);
      lock.unlock();
      if (!filled) return std::unexpected(std::move(filled.error()));
      arguments = std::move(*filled);

      detect_app_open_intent(schema, arguments, query);
      const auto missing = schema_required_fields(schema, arguments);
      if (!missing.empty()) {
        warn_line(fmt::format("[required-args] not run {}::{} — missing {}", server, tool, joined(missing, ", ")));
        return CallOutcome{not_run_answer(server, tool, missing), std::move(arguments)};
      }
    }
  }

  // The "/" vouches for the user's sentence, never for what a tool asked.
  if (inferred && (from_directive || !slash_command(query)) && mutation_dedup::is_mutation_tool(tool)) {
    warn_line(fmt::format("[mutation-gate] held {}::{} — keyword-routed mutation with inferred params", server, tool));
    return CallOutcome{held_answer(server, tool, arguments), std::move(arguments)};
  }

  {
    std::lock_guard lock(hook_mutex_);
    const auto verdict = hook_engine::run_hooks(*hooks_, "PreToolUse",
                                                hook_context("PreToolUse", server, tool, arguments, query));
    if (verdict.blocked) return fail(fmt::format("Blocked by hook: {}", verdict.reason.value_or("no reason")));
  }

  if (!mutation_dedup::check_duplicate(*db_, server, tool, arguments))
    return CallOutcome{skipped_answer(server, tool), std::move(arguments)};

  Result<json> result = json();
  json sent = arguments;
  if (needs_session) {
    auto outcome = call_tool_with_session(server, tool, session_config, arguments);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    result = std::move(outcome->first);
    sent = std::move(outcome->second);
  } else {
    result = call_tool(server, tool, arguments);
    if (!result) return std::unexpected(std::move(result.error()));
  }

  {
    std::lock_guard lock(hook_mutex_);
    auto context = hook_context("PostToolUse", server, tool, sent, query);
    context.result = *result;
    const auto verdict = hook_engine::run_hooks(*hooks_, "PostToolUse", context);
    if (verdict.output) debug_note(fmt::format("[PostToolUse hook] {}", *verdict.output));
  }
  return CallOutcome{std::move(*result), std::move(sent)};
}

}  // namespace orv::brain_loader
