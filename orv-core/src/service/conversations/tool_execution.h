// One executed tool call as a conversation keeps it: what was called, with
// which arguments, what came back and how long it took. A plain value; the
// brain loader builds these and the recorder stores them, one row each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/json_instances.h"

namespace orv::conversations {

struct ToolExecutionRecord {
  std::string server_name;
  std::string tool_name;
  nlohmann::json parameters;
  nlohmann::json result;
  std::uint64_t execution_time_ms = 0;
  bool success = false;
  std::optional<std::string> error_message;
  std::optional<std::string> parameter_rule_used;
};

}  // namespace orv::conversations
