// What one intent run of the `parallel` command came to: the run's metrics,
// the successful answers filed under short keys, and a one-line summary in
// the words of the intent ("system_performance", "codebase_analysis",
// "filesystem_scan").
//
// Pure: no database, file or network; cannot fail. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "parallel_executor/parallel_executor.h"

namespace orv::context_aggregator {

using parallel_executor::ToolResult;

struct AggregatedContext {
  std::string summary;
  std::size_t total_tools = 0;       // every result, failed ones included
  double success_rate = 0;           // percent; 0 without results
  double parallel_efficiency = 100;  // sum of durations over the longest, percent (whole ms)
  std::chrono::nanoseconds total_time{0};         // the longest call
  std::chrono::milliseconds average_tool_time{0};  // whole ms of the sum over the count
  // The answers the summary reads and the report shows in full, and the
  // others, shown only by size. Keyed maps: the report's order of entries
  // carries no meaning.
  std::map<std::string, nlohmann::json> primary_results;
  std::map<std::string, nlohmann::json> secondary_results;
};

class ContextAggregator {
 public:
  // Metrics, filing, then the intent's summary.
  static AggregatedContext aggregate(const std::vector<ToolResult>& results, std::string_view intent);

  static void compute_metrics(const std::vector<ToolResult>& results, AggregatedContext& context);
  // Only successful results, by tool name in byte order (ties keep list
  // order); a later key replaces an earlier one.
  static void file_results(const std::vector<ToolResult>& results, std::string_view intent,
                           AggregatedContext& context);

  static std::string summarize_system_performance(const AggregatedContext& context);
  static std::string summarize_codebase_analysis(const AggregatedContext& context);
  static std::string summarize_filesystem_scan(const AggregatedContext& context);
};

}  // namespace orv::context_aggregator
