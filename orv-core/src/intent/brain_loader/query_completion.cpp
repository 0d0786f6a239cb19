// Result sections, the composed report and the completion sequence of a
// query.
#include "brain_loader/query_completion.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>

#include "brain_loader/readers.h"
#include "brain_loader/workflow_capture.h"
#include "conversations/recorder.h"
#include "util/text.h"

namespace orv::brain_loader {

namespace {

constexpr int kRuleWidth = 70;

std::string rule() {
  std::string line;
  for (int i = 0; i < kRuleWidth; ++i) line += "━";
  return line;
}

// Whole milliseconds of a measured duration: the fraction dropped, anything
// below zero or not a number as 0, anything too large as the largest value.
std::uint64_t whole_ms(double ms) {
  if (std::isnan(ms) || ms <= 0.0) return 0;
  // 2^64 is exactly representable; every double below it converts safely.
  constexpr double kLimit = 18446744073709551616.0;
  if (ms >= kLimit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

void append_quoted(std::string& out, std::string_view text) { out += util::quoted(text); }

void append_debug(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "Null";
      return;
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "Bool(true)" : "Bool(false)";
      return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      out += "Number(" + value.dump() + ")";
      return;
    case nlohmann::json::value_t::string:
      out += "String(";
      append_quoted(out, value.get_ref<const std::string&>());
      out += ")";
      return;
    case nlohmann::json::value_t::array: {
      out += "Array [";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        append_debug(out, item);
      }
      out += "]";
      return;
    }
    case nlohmann::json::value_t::object: {
      out += "Object {";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, key);
        out += ": ";
        append_debug(out, item);
      }
      out += "}";
      return;
    }
    case nlohmann::json::value_t::binary:
      out += "Null";
      return;
  }
}

}  // namespace

std::string json_debug_form(const nlohmann::json& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

std::string format_intent_result(const IntentOutcome& outcome, bool clean) {
  const std::optional<std::string> text = tool_result_text(outcome.result);
  if (clean) {
    if (text) return *text + "\n";
    return outcome.result.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  std::string section = fmt::format("📋 **{}::{}** ({}ms)\n", outcome.server, outcome.tool,
                                    whole_ms(outcome.duration_ms));
  if (text) {
    section += *text;
  } else {
    section += "Result: " + json_debug_form(outcome.result);
  }
  section += "\n\n";
  return section;
}

std::string compose_orchestrated_output(const std::vector<std::string>& outputs,
                                        const ExecutionContext& context, bool clean) {
  std::string out;
  if (clean) {
    for (const auto& section : outputs) out += section;
    return out;
  }
  out += "🎯 **Orchestrated Execution Complete**\n";
  out += rule() + "\n\n";
  out += "📋 **Execution Path:**\n";
  for (std::size_t i = 0; i < context.execution_path.size(); ++i) {
    out += fmt::format("{}. {}\n", i + 1, context.execution_path[i]);
  }
  out += "\n";
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    out += fmt::format("## Step {}\n", i + 1);
    out += outputs[i];
  }
  out += rule() + "\n";
  out += fmt::format("✅ **Completed {} orchestrated steps**\n", outputs.size());
  return out;
}

BrainLoader::IntentAnswer complete_query(BrainLoader& loader, QueryCompletion completion) {
  std::string output;
  if (completion.outputs.size() > 1) {
    const ExecutionContext empty;
    output = compose_orchestrated_output(
        completion.outputs, completion.context ? *completion.context : empty, completion.clean);
  } else if (completion.outputs.size() == 1) {
    output = std::move(completion.outputs.front());
  } else if (completion.last_error) {
    std::cerr << "[orchestration] all steps failed, suppressing from context: "
              << *completion.last_error << "\n";
  }

  output = loader.write_agent_next_steps(std::move(output), completion.executions);

  capture_workflow_state(output, completion.query, loader.db().get());

  if (auto* recorder = loader.conversation_recorder(); recorder && completion.session_id) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - completion.started);
    const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()));
    if (auto recorded = recorder->record_interaction(*completion.session_id, completion.query,
                                                     output, completion.executions, ms,
                                                     conversations::kInteractionQoCommand);
        !recorded) {
      debug_note("Failed to record conversation entry: " + recorded.error().chain());
    }
    if (auto ended = recorder->end_session(*completion.session_id); !ended) {
      debug_note("Warning: Failed to end conversation session: " + ended.error().chain());
    }
  }

  return {std::move(output), std::move(completion.executions)};
}

}  // namespace orv::brain_loader
