// The records of the conversation analytics tables (`conversation_*`) as
// their read operations on Database return them. Plain values that own
// their texts; JSON columns are kept as the text stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orv::db {

struct ConversationSession {
  std::string session_id;
  std::string start_time;
  std::string session_type;
  std::optional<std::string> user_id;
  std::optional<std::string> end_time;  // absent while the session is open
  std::uint32_t total_interactions = 0;
  std::uint64_t total_execution_time_ms = 0;

  friend bool operator==(const ConversationSession&, const ConversationSession&) = default;
};

struct ConversationEntry {
  std::string entry_id;
  std::string timestamp;
  std::string interaction_type;
  std::string user_query;
  std::optional<std::string> ai_response;
  std::uint64_t execution_time_ms = 0;
  std::optional<std::string> context_snapshot;

  friend bool operator==(const ConversationEntry&, const ConversationEntry&) = default;
};

struct ToolExecutionRecord {
  std::string server_name;
  std::string tool_name;
  std::string parameters;
  std::string result;
  std::uint64_t execution_time_ms = 0;
  bool success = false;
  std::optional<std::string> error_message;

  friend bool operator==(const ToolExecutionRecord&, const ToolExecutionRecord&) = default;
};

struct ConversationContextRecord {
  std::string entry_id;
  std::string context_type;
  std::string context_data;
  std::string created_at;

  friend bool operator==(const ConversationContextRecord&,
                         const ConversationContextRecord&) = default;
};

// One metric name's values of one metric type.
struct MetricAggregate {
  std::string metric_name;
  double avg_value = 0;
  double max_value = 0;
  double min_value = 0;
  std::uint32_t count = 0;

  friend bool operator==(const MetricAggregate&, const MetricAggregate&) = default;
};

// One server and tool's calls.
struct ToolPerformanceStat {
  std::string server_name;
  std::string tool_name;
  double avg_time = 0;  // milliseconds
  std::uint32_t total_calls = 0;
  std::uint32_t successful_calls = 0;

  friend bool operator==(const ToolPerformanceStat&, const ToolPerformanceStat&) = default;
};

}  // namespace orv::db
