#include "cli/servers/parallel_report.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "context_aggregator/duration_text.h"
#include "project/output.h"

namespace orv::cli::servers {
namespace {

using context_aggregator::duration_text;
using json = nlohmann::json;

std::string rule(std::string_view ch) {
  std::string out;
  for (int i = 0; i < 67; ++i) out += ch;
  return out + "\n";
}

// The value as JSON text, or nothing when it cannot be written (text that
// is not UTF-8).
std::optional<std::string> dumped(const json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The longest prefix of at most `limit` bytes that ends on a character
// boundary.
std::string_view cut_on_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string result_line(const std::string& text) {
  constexpr std::string_view kImage = "data:image/";
  if (auto at = text.find(kImage); at != std::string::npos && text.size() > 1000) {
    if (auto comma = text.find(',', at + kImage.size()); comma != std::string::npos) {
      return fmt::format("   Result: {}[base64 image data - {} chars]\n",
                         std::string_view(text).substr(at, comma - at + 1), text.size());
    }
    return fmt::format("   Result: Base64 image data ({} chars)\n", text.size());
  }
  if (text.size() > 500) return fmt::format("   Result: {}... (truncated)\n", cut_on_boundary(text, 500));
  return fmt::format("   Result: {}\n", text);
}

std::int64_t whole_ms(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

std::string parallel_results_text(const std::vector<parallel_executor::ToolResult>& results) {
  std::string out = "\n📊 Parallel Execution Results:\n" + rule("═");
  std::chrono::nanoseconds parallel{0}, sequential{0};
  std::size_t ok = 0;
  for (const auto& r : results) {
    parallel = std::max(parallel, r.duration);
    sequential += r.duration;
    if (r.success) ++ok;
  }
  out += fmt::format("⏱️  Total execution time: {} (parallel)\n", duration_text(parallel));
  out += fmt::format("⏱️  Would have taken: {} (sequential)\n", duration_text(sequential));
  // Calls shorter than a millisecond each can add up to one: with nothing
  // to divide by there is no gain to show (it would read "inf% faster").
  if (const auto seq_ms = whole_ms(sequential), par_ms = whole_ms(parallel); seq_ms != 0 && par_ms != 0) {
    const double gain = static_cast<double>(seq_ms) / static_cast<double>(par_ms) - 1.0;
    if (gain > 0) out += fmt::format("🚀 Speed improvement: {:.0f}% faster\n", gain * 100.0);
  }

  out += "\n📋 Individual Results:\n" + rule("─");
  for (const auto& r : results) {
    if (!r.success) {
      out += fmt::format("\n❌ {}:{}\n", r.server_name, r.tool_name);
      out += fmt::format("   Error: {}\n", r.error ? *r.error : "Unknown error");
      out += fmt::format("   Time: {}\n", duration_text(r.duration));
      continue;
    }
    out += fmt::format("\n✅ {}:{}\n", r.server_name, r.tool_name);
    out += fmt::format("   Time: {}\n", duration_text(r.duration));
    if (auto text = dumped(r.result, 2)) out += result_line(*text);
  }

  const auto n = results.size();
  out += "\n📊 Summary:\n" + rule("─");
  out += fmt::format("   Total tools: {}\n", n);
  out += fmt::format("   Successful: {} ✅\n", ok);
  out += fmt::format("   Failed: {} ❌\n", n - ok);
  out += fmt::format("   Success rate: {:.0f}%\n",
                     n == 0 ? 0.0 : static_cast<double>(ok) / static_cast<double>(n) * 100.0);
  out += rule("═");
  return out;
}

void print_parallel_results(const std::vector<parallel_executor::ToolResult>& results) {
  project::print_text(parallel_results_text(results));
}

std::string aggregated_context_text(const context_aggregator::AggregatedContext& c) {
  std::string out = "\n🎯 Parallel Execution Summary:\n" + rule("═");
  out += fmt::format("📝 {}\n", c.summary);
  out += "\n⚡ Performance Metrics:\n" + rule("─");
  out += fmt::format("   Total execution time: {}\n", duration_text(c.total_time));
  out += fmt::format("   Tools executed: {}\n", c.total_tools);
  out += fmt::format("   Success rate: {:.1f}%\n", c.success_rate);
  out += fmt::format("   Parallel efficiency: {:.1f}%\n", c.parallel_efficiency);
  out += fmt::format("   Average tool time: {}\n", duration_text(c.average_tool_time));

  if (!c.primary_results.empty()) {
    out += "\n🎯 Primary Results:\n" + rule("─");
    for (const auto& [key, value] : c.primary_results) {
      out += fmt::format("\n   📊 {}:\n", key);
      auto text = dumped(value, 2);
      if (!text) continue;
      std::vector<std::string_view> lines;
      for (std::string_view rest = *text;;) {
        auto nl = rest.find('\n');
        lines.push_back(rest.substr(0, nl));
        if (nl == std::string_view::npos) break;
        rest = rest.substr(nl + 1);
      }
      for (std::size_t i = 0; i < lines.size() && i < 10; ++i) out += fmt::format("      {}\n", lines[i]);
      if (lines.size() > 10) out += "      ... (truncated)\n";
    }
  }

  const auto secondary = c.secondary_results.size();
  if (secondary >= 1 && secondary <= 3) {
    out += "\n📋 Secondary Results:\n" + rule("─");
    for (const auto& [key, value] : c.secondary_results) {
      auto text = dumped(value, -1);
      out += fmt::format("   📌 {}: {} bytes\n", key, text ? text->size() : 0);
    }
  } else if (secondary > 3) {
    out += fmt::format("\n📋 Secondary Results: {} additional data points collected\n", secondary);
  }
  out += rule("═");
  return out;
}

void print_aggregated_context(const context_aggregator::AggregatedContext& context) {
  project::print_text(aggregated_context_text(context));
}

}  // namespace orv::cli::servers
