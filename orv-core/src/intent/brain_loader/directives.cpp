// Finding a directive and the shareable context in a tool's answer, and
// running one routed intent into an IntentOutcome.
#include "brain_loader/directives.h"

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <utility>

#include "brain_loader/loader.h"
#include "brain_loader/readers.h"
#include "project/output.h"
#include "util/json.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;

// The pointer leads into `value`, so it is good only while that answer lives. Null means no object
// or no such member; a member that is JSON null still gives a pointer and so goes on to the
// reader.
const json* orchestration_of(const json& value) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find("orchestration");
  return it == value.end() ? nullptr : &*it;
}

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

std::optional<OrchestrationDirective> extract_orchestration_directive(const json& answer) {
  debug_note("🔍 [Orchestration] Parsing response for orchestration directive");
  if (const json* root = orchestration_of(answer)) {
    debug_note("✅ [Orchestration] Found root-level orchestration directive");
    auto directive = read_orchestration_directive(*root);
    if (directive) return std::move(*directive);
    // There is no return after the report, so a refused root falls through to the deeper places: a
    // root of "parallel" as bare text with a valid directive in content[1] yields the latter.
    project::print_error_text(
        fmt::format("[Orchestration] an `orchestration` directive was present but REJECTED: {}. "
                    "Valid execution_type: "
                    "immediate | conditional | parallel | sequential\n",
                    directive.error().chain()));
  }
  // "result" and "content" are looked at independently, so an invalid directive under "result"
  // does not keep the content from being searched.
  if (answer.is_object()) {
    const auto result = answer.find("result");
    if (result != answer.end()) {
      if (const json* nested = orchestration_of(*result)) {
        debug_note("✅ [Orchestration] Found result-level orchestration directive");
        if (auto directive = read_orchestration_directive(*nested)) return std::move(*directive);
      }
    }
    const auto content = answer.find("content");
    if (content != answer.end() && content->is_array()) {
      for (std::size_t i = 0; i < content->size(); ++i) {
        // Elements need no type check of their own, as one that is not an object gives null here.
        const json* nested = orchestration_of((*content)[i]);
        if (!nested) continue;
        // Written before the directive is read, so the note may name an index whose directive is
        // then skipped.
        debug_note(fmt::format("✅ [Orchestration] Found content[{}] orchestration directive", i));
        if (auto directive = read_orchestration_directive(*nested)) return std::move(*directive);
      }
    }
  }
  debug_note("ℹ️ [Orchestration] No orchestration directive found in response");
  return std::nullopt;
}

std::optional<json> extract_shareable_context(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  // Returns before the text is looked at, so an explicit null comes back as a context holding JSON
  // null, which differs from no context at all.
  if (const auto it = answer.find("shareable_context"); it != answer.end()) return *it;
  const auto content = answer.find("content");
  if (content == answer.end() || !content->is_array() || content->empty()) return std::nullopt;
  const json& first = content->front();
  if (!first.is_object()) return std::nullopt;
  const auto text_member = first.find("text");
  if (text_member == first.end() || !text_member->is_string()) return std::nullopt;
  // get_ref throws for a value of another type, so the is_string test above has to come first.
  const auto& text = text_member->get_ref<const std::string&>();
  json context = json::object();
  // One of the words is enough, and the whole text is kept, not just the part that matched.
  if (has(text, "usage") || has(text, "memory") || has(text, "cpu"))
    context["metrics_summary"] = text;
  // The two flags are independent: a text with both "failed" and "completed" sets both.
  if (has(text, "error") || has(text, "failed")) context["error_detected"] = true;
  if (has(text, "success") || has(text, "completed")) context["success_detected"] = true;
  if (context.empty()) return std::nullopt;
  return context;
}

std::optional<OrchestrationDirective> stored_directive(
    const std::optional<std::string>& tool_parameters) {
  if (!tool_parameters) return std::nullopt;
  auto parsed = util::parse_json(*tool_parameters);
  if (!parsed) return std::nullopt;
  const json* stored = orchestration_of(*parsed);
  if (!stored) return std::nullopt;
  auto directive = read_orchestration_directive(*stored);
  if (!directive) return std::nullopt;
  return std::move(*directive);
}

Result<IntentOutcome> BrainLoader::run_intent(const std::optional<std::string>& tool_parameters,
                                              std::string_view server, std::string_view tool,
                                              std::string_view query,
                                              const ExecutionContextPtr& context, bool clean,
                                              bool from_directive) {
  // The steady clock does not follow changes of the system time, so the difference cannot be
  // negative.
  const auto started = std::chrono::steady_clock::now();
  auto call =
      execute_tool_call(server, tool, query, tool_parameters, context, clean, from_directive);
  // A failed call ends here, so the stored directive is consulted only after a call that
  // succeeded.
  if (!call) return std::unexpected(std::move(call.error()));
  // Taken before the answer is searched, so it covers the tool call alone.
  const double duration_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  json answer = std::move(call->first);

  auto directive = extract_orchestration_directive(answer);
  // Also true when the answer carried only invalid directives; the stored one then steps in.
  if (!directive) {
    directive = stored_directive(tool_parameters);
    if (directive)
      debug_note(
          fmt::format("🎯 [Orchestration] Found database-driven orchestration directive for {}::{}",
                      server, tool));
  }
  if (directive)
    debug_note(
        fmt::format("🎯 [Orchestration] Active orchestration directive for {}::{}", server, tool));

  IntentOutcome outcome;
  outcome.server = std::string(server);
  outcome.tool = std::string(tool);
  outcome.directive = std::move(directive);
  // Has to come before the next line, which moves the answer away; the directive was read from it
  // earlier for the same reason.
  outcome.shareable_context = extract_shareable_context(answer);
  outcome.result = std::move(answer);
  outcome.duration_ms = duration_ms;
  return outcome;
}

}  // namespace orv::brain_loader
