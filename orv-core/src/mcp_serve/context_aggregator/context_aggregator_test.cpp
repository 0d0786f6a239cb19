// The intent run's metrics, filing and summary lines, and the duration form
// the reports share.
#include "context_aggregator/context_aggregator.h"

#include <gtest/gtest.h>

#include "context_aggregator/duration_text.h"

namespace orv::context_aggregator {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// The short default duration lets a test set the longest call, and so the total time, through a
// single explicit value.
ToolResult ok(std::string tool, json value, std::chrono::nanoseconds d = 1ms) {
  return ToolResult{"srv", std::move(tool), true, std::move(value), std::nullopt, d};
}
// Takes its duration without a default, because a failed call still counts in the time metrics.
// The null result must not turn up in either map.
ToolResult failed(std::string tool, std::chrono::nanoseconds d) {
  return ToolResult{"srv", std::move(tool), false, nullptr, "boom", d};
}

TEST(DurationText, LargestUnitWithExactFraction) {
  // The cases sit on both sides of each unit boundary: 999ns stays in nanoseconds and 1000ns
  // becomes 1µs. The fraction is written without rounding or trailing zeros, so 999'999'999ns
  // stays just below a second and 2'500'000ns is 2.5ms.
  const struct {
    std::chrono::nanoseconds d;
    const char* text;
  } cases[] = {
      {0ns, "0ns"},          {999ns, "999ns"},        {1000ns, "1µs"},
      {12'003ns, "12.003µs"}, {2'500'000ns, "2.5ms"},  {150ms, "150ms"},
      {999'999'999ns, "999.999999ms"}, {1s, "1s"},   {1500ms, "1.5s"},
      {12'045ms, "12.045s"}, {1'000'000'001ns, "1.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.d), c.text) << c.d.count();
}

TEST(ContextMetrics, LongestSumAndAverageInWholeMilliseconds) {
  // No table row names the intent "x", so only the metrics matter here. The sum is 1500 ms and the
  // longest call 900 ms; the average is 1500 / 3 = 500 ms.
  auto c = ContextAggregator::aggregate({ok("a", 1, 400ms), ok("b", 2, 900ms), ok("c", 3, 200ms)}, "x");
  EXPECT_EQ(c.total_tools, 3u);
  EXPECT_EQ(c.total_time, 900ms);
  EXPECT_DOUBLE_EQ(c.success_rate, 100.0);
  EXPECT_DOUBLE_EQ(c.parallel_efficiency, 1500.0 / 900.0 * 100.0);
  EXPECT_EQ(c.average_tool_time, 500ms);

  // Three calls of one second: 300 percent.
  c = ContextAggregator::aggregate({ok("a", 1, 1s), ok("b", 1, 1s), ok("c", 1, 1s)}, "x");
  EXPECT_DOUBLE_EQ(c.parallel_efficiency, 300.0);

  // A failed call counts in the metrics, and is filed nowhere.
  c = ContextAggregator::aggregate({ok("get_cpu_info", json::object(), 1s), failed("get_disk_info", 1s)},
                                   "system_performance");
  // One of the two calls succeeded. The failed get_disk_info would have been a primary answer, so
  // the single entry below shows that it was left out.
  EXPECT_DOUBLE_EQ(c.success_rate, 50.0);
  EXPECT_EQ(c.primary_results.size(), 1u);
  EXPECT_TRUE(c.secondary_results.empty());

  // Below a millisecond the efficiency is 100; with no results the rest is 0.
  c = ContextAggregator::aggregate({ok("a", 1, 300us), ok("b", 1, 900us)}, "x");
  // The calls last 300 and 900 µs. Their sum of 1200 µs truncates to 1 ms but the longest
  // truncates to 0, which takes the branch that avoids the division.
  EXPECT_DOUBLE_EQ(c.parallel_efficiency, 100.0);
  // One whole millisecond over two calls is 0 in integer division.
  EXPECT_EQ(c.average_tool_time, 0ms);
  c = ContextAggregator::aggregate({}, "system_performance");
  EXPECT_EQ(c.total_tools, 0u);
  EXPECT_DOUBLE_EQ(c.success_rate, 0.0);
  EXPECT_DOUBLE_EQ(c.parallel_efficiency, 100.0);
  EXPECT_EQ(c.total_time, 0ns);
  // An empty run still gets a complete line, built from the closing part alone.
  EXPECT_EQ(c.summary, "System Performance: 0 tools in 0ns");
}

TEST(ContextFiling, KeysFollowTheIntentAndTheLastSortedNameWins) {
  // list_directory_with_sizes sorts after list_directory, so its answer
  // holds the key, whatever the list order.
  auto c = ContextAggregator::aggregate(
      {ok("list_directory_with_sizes", "sized"), ok("list_directory", "plain"), ok("get_file_info", 1),
       ok("search_files", 2), ok("custom", 3)},
      "filesystem_scan");
  // The listed order is the reverse of the sorted one, so this would fail if the filing simply
  // followed the list.
  EXPECT_EQ(c.primary_results.at("directory_listing"), "sized");
  EXPECT_EQ(c.primary_results.at("file_info"), 1);
  EXPECT_EQ(c.secondary_results.at("file_search"), 2);
  EXPECT_EQ(c.secondary_results.at("custom"), 3);

  // A tool of another intent's table is filed under its own name.
  c = ContextAggregator::aggregate({ok("get_cpu_info", 1), ok("take_snapshot", 2)}, "codebase_analysis");
  // The table lists get_cpu_info only under system_performance, so for this intent it is treated
  // like an unknown tool and its key "cpu_info" is not used.
  EXPECT_TRUE(c.primary_results.empty());
  EXPECT_EQ(c.secondary_results.at("get_cpu_info"), 1);
  EXPECT_EQ(c.secondary_results.at("take_snapshot"), 2);

  c = ContextAggregator::aggregate({ok("get_network_info", 1), ok("get_process_info", 2)}, "system_performance");
  // These two are known to the intent but not primary: they get their short keys, yet land in the
  // map that the summary does not read.
  EXPECT_EQ(c.secondary_results.at("network_info"), 1);
  EXPECT_EQ(c.secondary_results.at("process_info"), 2);
  // Names are compared exactly.
  c = ContextAggregator::aggregate({ok("Get_Cpu_Info", 1)}, "system_performance");
  // With other capitals no row matches, so the answer keeps its full tool name as the key and is
  // not primary.
  EXPECT_EQ(c.secondary_results.at("Get_Cpu_Info"), 1);
}

// Runs the whole aggregation and not the summarize methods alone, so a wrong key in the filing
// table also shows up here as a missing part.
TEST(ContextSummary, EachIntentReadsItsPrimaryMembers) {
  // A braced list of name and value pairs becomes a JSON object. In the first case the longest
  // call of 1204 ms gives "1.204s", and the two default calls of 1 ms do not add to it. In the
  // second, "high" is present but not a number, so the CPU part stays and shows 0.0%. In the last,
  // 3.5 is not a whole number and counts as 0 lines.
  const struct {
    const char* intent;
    std::vector<ToolResult> results;
    const char* summary;
  } cases[] = {
      {"system_performance",
       {ok("get_cpu_info", {{"usage_percent", 12.5}}, 1204ms), ok("get_memory_info", {{"used_percent", 40}}),
        ok("get_disk_info", {{"usage_percent", 71.3}})},
       "System Performance: CPU: 12.5%, Memory: 40.0%, Disk: 71.3%, 3 tools in 1.204s"},
      {"system_performance",
       {ok("get_cpu_info", {{"usage_percent", "high"}}, 2s), ok("get_memory_info", {{"used_gb", 4}, {"total_gb", 16}})},
       "System Performance: CPU: 0.0%, Memory: 25.0%, 2 tools in 2s"},
      // used_gb that is not a number counts as 0, total_gb as 1.
      {"system_performance",
       {ok("get_memory_info", {{"used_gb", "x"}, {"total_gb", 8}}, 10ms)},
       "System Performance: Memory: 0.0%, 1 tools in 10ms"},
      {"system_performance",
       {ok("get_memory_info", {{"used_gb", 3}, {"total_gb", "x"}}, 10ms)},
       "System Performance: Memory: 300.0%, 1 tools in 10ms"},
      // A total of zero has no share to show.
      {"system_performance",
       {ok("get_memory_info", {{"used_gb", 3}, {"total_gb", 0}}, 10ms)},
       "System Performance: 1 tools in 10ms"},
      {"system_performance",
       {ok("get_memory_info", {{"used_gb", 0}, {"total_gb", 0.0}}, 10ms)},
       "System Performance: 1 tools in 10ms"},
      // Neither used_percent nor both sizes: no memory part; a value that
      // is not an object has no members.
      {"system_performance",
       {ok("get_memory_info", {{"used_gb", 3}}, 10ms), ok("get_cpu_info", json::array({1}))},
       "System Performance: 2 tools in 10ms"},
      {"filesystem_scan", {ok("list_directory", json(std::vector<int>(42, 0)), 5ms)},
       "Filesystem Scan: 42 items, scanned in 5ms"},
      {"filesystem_scan", {ok("list_directory", {{"total_items", 7}}, 5ms)}, "Filesystem Scan: 7 items, scanned in 5ms"},
      {"filesystem_scan", {ok("list_directory", {{"total_items", -7}}, 5ms)},
       "Filesystem Scan: 0 items, scanned in 5ms"},
      {"filesystem_scan", {ok("list_directory", "a b c", 5ms)}, "Filesystem Scan: scanned in 5ms"},
      {"codebase_analysis", {ok("take_snapshot", {{"total_files", 3}}, 250ms)},
       "Codebase Analysis: analyzed in 250ms"},
      {"codebase_analysis",
       {ok("analyze_codebase", {{"total_files", 12}, {"total_lines", 3.5}}, 1s),
        ok("get_project_structure", {{"max_depth", 4}})},
       "Codebase Analysis: 12 files, 0 lines, depth 4, analyzed in 1s"},
  };
  for (const auto& c : cases) {
    // The expected line is streamed as well, so a failure tells which case of the table it belongs
    // to.
    EXPECT_EQ(ContextAggregator::aggregate(c.results, c.intent).summary, c.summary) << c.summary;
  }
}

}  // namespace
}  // namespace orv::context_aggregator
