/*
 * Turns the tool results of one run into metrics, two keyed maps of answers and a single summary
 * line. The metrics look at all results, while the filing step takes only the successful ones and
 * uses the table below to choose a key and a map for each. The summaries then read the filled
 * context and not the results, so metrics and filing must both come first. A missing or oddly
 * typed answer drops its part of the line or counts as a fallback number; it does not raise an
 * error.
 */
#include "context_aggregator/context_aggregator.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "context_aggregator/duration_text.h"

namespace orv::context_aggregator {
namespace {

using json = nlohmann::json;

// One row of the filing table: under this intent, the answer of this tool goes to this key, in the
// primary map when the flag is set and otherwise in the secondary one.
struct Filing {
  std::string_view intent;
  std::string_view tool;
  std::string_view key;
  bool primary;
};

// The summaries look up these keys by their literal text, so a renamed key must be changed there
// too. Two listing tools share "directory_listing", and the sort in file_results decides which of
// them keeps it.
constexpr Filing kFilings[] = {
    {"system_performance", "get_cpu_info", "cpu_info", true},
    {"system_performance", "get_memory_info", "memory_info", true},
    {"system_performance", "get_disk_info", "disk_info", true},
    {"system_performance", "get_network_info", "network_info", false},
    {"system_performance", "get_process_info", "process_info", false},
    {"codebase_analysis", "analyze_codebase", "codebase_analysis", true},
    {"codebase_analysis", "get_project_structure", "project_structure", true},
    {"codebase_analysis", "get_semantic_insights", "semantic_insights", false},
    {"codebase_analysis", "search_codebase", "search_results", false},
    {"filesystem_scan", "list_directory", "directory_listing", true},
    {"filesystem_scan", "list_directory_with_sizes", "directory_listing", true},
    {"filesystem_scan", "get_file_info", "file_info", true},
    {"filesystem_scan", "search_files", "file_search", false},
};

// Truncates and does not round: 1.9 ms counts as 1, and anything below a millisecond as 0.
std::int64_t whole_ms(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The member `name` of the primary value under `key`, when that value is an
// object holding it.
const json* member(const AggregatedContext& c, std::string_view key, std::string_view name) {
  auto it = c.primary_results.find(std::string(key));
  if (it == c.primary_results.end() || !it->second.is_object()) return nullptr;
  auto m = it->second.find(std::string(name));
  // The pointer refers into the context's own map, so it is valid only while that context lives
  // and its entry is unchanged.
  return m == it->second.end() ? nullptr : &*m;
}

double number_or(const json& v, double fallback) { return v.is_number() ? v.get<double>() : fallback; }

// A count as the answers write it: a non-negative whole JSON number, else 0.
std::uint64_t count_of(const json& v) {
  // The unsigned case comes first because nlohmann's is_number_integer is true for it as well, and
  // a value above the signed 64-bit range would not survive the signed read. A count of -7 or 3.5
  // falls through to 0.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return 0;
}

std::string joined(std::string_view prefix, const std::vector<std::string>& parts) {
  std::string out(prefix);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

}  // namespace

AggregatedContext ContextAggregator::aggregate(const std::vector<ToolResult>& results, std::string_view intent) {
  AggregatedContext c;
  // Metrics and filing fill separate fields, but the summaries need both: total_tools and
  // total_time from here, the primary answers from the next call.
  compute_metrics(results, c);
  file_results(results, intent, c);
  if (intent == "system_performance") {
    c.summary = summarize_system_performance(c);
  } else if (intent == "codebase_analysis") {
    c.summary = summarize_codebase_analysis(c);
  } else if (intent == "filesystem_scan") {
    c.summary = summarize_filesystem_scan(c);
  } else {
    // No plan exists for another intent; a plain count is all it can say.
    c.summary = fmt::format("{}: {} tools in {}", intent, c.total_tools, duration_text(c.total_time));
  }
  return c;
}

void ContextAggregator::compute_metrics(const std::vector<ToolResult>& results, AggregatedContext& c) {
  const auto n = results.size();
  std::size_t ok = 0;
  std::chrono::nanoseconds longest{0}, sum{0};
  for (const auto& r : results) {
    if (r.success) ++ok;
    longest = std::max(longest, r.duration);
    sum += r.duration;
  }
  // The sum is truncated once, after adding, so fractions of a millisecond from several calls can
  // still add up to a whole one.
  const auto sum_ms = whole_ms(sum);
  const auto longest_ms = whole_ms(longest);
  c.total_tools = n;
  // Calls of 400, 900 and 200 ms give 1500 / 900 * 100, about 166.7 percent. The zero test
  // prevents a division by zero when the longest call took less than a millisecond.
  c.parallel_efficiency =
      longest_ms == 0 ? 100.0 : static_cast<double>(sum_ms) / static_cast<double>(longest_ms) * 100.0;
  c.success_rate = n == 0 ? 0.0 : static_cast<double>(ok) / static_cast<double>(n) * 100.0;
  c.total_time = longest;
  // Whole-number division drops the remainder: 1 ms over two calls gives 0. The test for n guards
  // against dividing by zero on an empty list.
  c.average_tool_time = std::chrono::milliseconds{n == 0 ? 0 : sum_ms / static_cast<std::int64_t>(n)};
}

void ContextAggregator::file_results(const std::vector<ToolResult>& results, std::string_view intent,
                                     AggregatedContext& c) {
  // Pointers avoid copying the JSON answers for the sort; they stay valid because the results are
  // not changed here.
  std::vector<const ToolResult*> ok;
  for (const auto& r : results) {
    if (r.success) ok.push_back(&r);
  }
  // The order matters because a later answer overwrites an earlier one under the same key. Sorting
  // by name makes the winner independent of the order of the list, except among calls of the same
  // tool, where stability lets the last listed win.
  std::stable_sort(ok.begin(), ok.end(),
                   [](const ToolResult* a, const ToolResult* b) { return a->tool_name < b->tool_name; });
  for (const auto* r : ok) {
    const Filing* f = nullptr;
    // The loop runs to the end without a break; each pair of intent and tool appears once in the
    // table, so at most one row matches.
    for (const auto& row : kFilings) {
      if (row.intent == intent && row.tool == r->tool_name) f = &row;
    }
    if (f) {
      (f->primary ? c.primary_results : c.secondary_results)[std::string(f->key)] = r->result;
    } else {
      c.secondary_results[r->tool_name] = r->result;
    }
  }
}

std::string ContextAggregator::summarize_system_performance(const AggregatedContext& c) {
  std::vector<std::string> parts;
  if (const auto* cpu = member(c, "cpu_info", "usage_percent")) {
    parts.push_back(fmt::format("CPU: {:.1f}%", number_or(*cpu, 0)));
  }
  // A ready percentage is preferred. Only without one is the share computed from the two sizes,
  // and then both must be present: 4 of 16 gives 25.0%.
  if (const auto* used = member(c, "memory_info", "used_percent")) {
    parts.push_back(fmt::format("Memory: {:.1f}%", number_or(*used, 0)));
  } else if (const auto* gb = member(c, "memory_info", "used_gb"), *total = member(c, "memory_info", "total_gb");
             gb && total) {
    // A total of zero gives no share at all ("inf%" or "nan%"): no part.
    if (const double size = number_or(*total, 1); size != 0) {
      parts.push_back(fmt::format("Memory: {:.1f}%", number_or(*gb, 0) / size * 100.0));
    }
  }
  if (const auto* disk = member(c, "disk_info", "usage_percent")) {
    parts.push_back(fmt::format("Disk: {:.1f}%", number_or(*disk, 0)));
  }
  // This part is added unconditionally, so the line has an ending even when no answer could be
  // read.
  parts.push_back(fmt::format("{} tools in {}", c.total_tools, duration_text(c.total_time)));
  return joined("System Performance: ", parts);
}

std::string ContextAggregator::summarize_codebase_analysis(const AggregatedContext& c) {
  std::vector<std::string> parts;
  // A member that is absent drops its part, while one that is present but not a count shows as 0.
  if (const auto* v = member(c, "codebase_analysis", "total_files")) parts.push_back(fmt::format("{} files", count_of(*v)));
  if (const auto* v = member(c, "codebase_analysis", "total_lines")) parts.push_back(fmt::format("{} lines", count_of(*v)));
  if (const auto* v = member(c, "project_structure", "max_depth")) parts.push_back(fmt::format("depth {}", count_of(*v)));
  parts.push_back(fmt::format("analyzed in {}", duration_text(c.total_time)));
  return joined("Codebase Analysis: ", parts);
}

std::string ContextAggregator::summarize_filesystem_scan(const AggregatedContext& c) {
  std::vector<std::string> parts;
  // A total stated by the answer wins over counting. The fallback counts the elements of a bare
  // array; a plain text listing has neither and adds no part.
  if (const auto* v = member(c, "directory_listing", "total_items")) {
    parts.push_back(fmt::format("{} items", count_of(*v)));
  } else if (auto it = c.primary_results.find("directory_listing");
             it != c.primary_results.end() && it->second.is_array()) {
    parts.push_back(fmt::format("{} items", it->second.size()));
  }
  parts.push_back(fmt::format("scanned in {}", duration_text(c.total_time)));
  return joined("Filesystem Scan: ", parts);
}

}  // namespace orv::context_aggregator
