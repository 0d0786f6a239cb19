// The records that pass between the stages of one sentence: a matched
// intent, the sentence's execution context (shared by every tool call of
// the sentence, also the parallel ones) and one executed tool call.
//
// Plain records. An ExecutionContext is shared read-only while its tool
// calls run; whoever fills it does so before handing it out, and changes it
// only between tool calls.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brain/presence.h"
#include "brain_loader/orchestration.h"
#include "conversations/tool_execution.h"
#include "memory/search_result.h"
#include "util/json_instances.h"

namespace orv::brain_loader {

// One routed intent candidate: a stored intent mapping that matched.
struct IntentMatch {
  std::string server_name;
  std::string tool_name;
  std::string keyword;
  std::optional<std::string> tool_parameters;  // the mapping's stored arguments (JSON text)
  std::int32_t execution_phase = 0;            // phases run in ascending order
  float confidence = 0.0f;                     // 0 to 1
};

// One executed tool call; the conversation recorder stores these as they
// are, so the two are one type.
using ToolExecution = conversations::ToolExecutionRecord;

// The context of one sentence. At creation every list and the map are
// empty and nothing optional is set; `session_id` is the sentence's
// conversation session when it is recorded.
struct ExecutionContext {
  std::optional<std::string> session_id;
  // The sentence's completed tool calls, oldest first; the last one's
  // `result` is the context's last result.
  std::vector<IntentOutcome> previous_results;
  // "<server>::<tool>" of each entry of `previous_results`, same position.
  std::vector<std::string> execution_path;
  // Members that earlier answers handed on; a later one replaces an earlier.
  std::map<std::string, nlohmann::json> shared_data;
  // Set by the presence step; absent only before it.
  std::optional<brain::Presence> presence;
  std::optional<std::string> workspace_bootstrap;
  // Memory hits for the sentence's text, at most five.
  std::vector<memory::SearchResult> memories;
};

// Files a completed call: an object-valued shareable context's members into
// `shared_data` (a later one replacing an earlier), "<server>::<tool>" onto
// `execution_path`, the outcome onto `previous_results`.
void add_result(ExecutionContext& context, IntentOutcome outcome);

using ExecutionContextPtr = std::shared_ptr<const ExecutionContext>;

}  // namespace orv::brain_loader
