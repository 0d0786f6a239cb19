// The tool-finding and routing reports.
#include "cli/servers/tool_reports.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "project/output.h"
#include "tool_router/tool_router.h"
#include "util/json_instances.h"

namespace orv::cli::servers {
namespace {

using tool_router::ProviderHealth;
using tool_router::ToolProvider;

std::string_view health_icon(ProviderHealth health) {
  switch (health) {
    case ProviderHealth::Healthy:
      return "✅";
    case ProviderHealth::Unhealthy:
      return "❌";
    case ProviderHealth::Unknown:
      break;
  }
  return "❓";
}

std::string_view health_status(ProviderHealth health) {
  switch (health) {
    case ProviderHealth::Healthy:
      return "(healthy)";
    case ProviderHealth::Unhealthy:
      return "(unhealthy)";
    case ProviderHealth::Unknown:
      break;
  }
  return "(status unknown)";
}

std::vector<std::string_view> server_names(const std::vector<ToolProvider>& providers) {
  std::vector<std::string_view> names;
  names.reserve(providers.size());
  for (const auto& provider : providers) names.push_back(provider.server_name);
  return names;
}

std::string description_or_default(const ToolProvider& provider) {
  return provider.description.value_or("No description");
}

constexpr std::string_view kCallHint =
    "\n🚀 Use 'orv-core call-tool <tool-name>' to call any tool with automatic routing\n";
constexpr std::string_view kNoTools = "❌ No tools found on any connected server\n";

}  // namespace

Status find_tool(tool_router::ToolRouter& router, std::string_view tool) {
  project::print_text(fmt::format("🔍 Searching for tool: {}\n", tool));
  auto providers = router.find_servers_for_tool(tool);
  if (!providers) return fail(std::move(providers.error()));
  if (providers->empty()) {
    project::print_text(fmt::format(
        "❌ Tool '{}' not found on any connected server\n"
        "💡 Try 'orv-core search {}' to find servers that might provide this tool\n",
        tool, tool));
    return {};
  }
  std::string out =
      fmt::format("✅ Found tool '{}' on {} server(s):\n\n", tool, providers->size());
  std::size_t number = 0;
  for (const auto& provider : *providers) {
    out += fmt::format("{}. {} {} {}\n", ++number, health_icon(provider.health),
                       provider.server_name, health_status(provider.health));
    if (provider.description) out += fmt::format("   📝 {}\n", *provider.description);
    const auto& schema = provider.input_schema;
    if (schema.is_object()) {
      auto properties = schema.find("properties");
      if (properties != schema.end() && properties->is_object() && !properties->empty()) {
        // nlohmann's objects keep their members sorted by name.
        std::vector<std::string> names;
        for (const auto& [name, value] : properties->items()) names.push_back(name);
        out += fmt::format("   🔧 Parameters: {}\n", fmt::join(names, ", "));
      }
    }
    out += "\n";
  }
  out += fmt::format("🚀 Use 'orv-core call-tool {}' to call this tool with automatic routing\n",
                     tool);
  project::print_text(out);
  return {};
}

Status list_all_tools(tool_router::ToolRouter& router, bool by_server, bool detailed) {
  project::print_text("🔍 Discovering all tools across servers...\n");
  std::string out;
  if (by_server) {
    if (auto fresh = router.ensure_fresh(); !fresh) return fail(std::move(fresh.error()));
    // Servers in name order; each server's tools in the order the catalogue is walked.
    std::map<std::string, std::vector<const ToolProvider*>> groups;
    std::size_t pairs = 0;
    for (const auto& [name, providers] : router.tool_cache()) {
      for (const auto& provider : providers) {
        groups[provider.server_name].push_back(&provider);
        ++pairs;
      }
    }
    if (groups.empty()) {
      project::print_text(kNoTools);
      return {};
    }
    out += fmt::format("✅ Found {} tools across {} servers:\n\n", pairs, groups.size());
    for (const auto& [server, tools] : groups) {
      out += fmt::format("📦 {} ({} tools):\n", server, tools.size());
      for (const auto* provider : tools) {
        if (detailed) {
          out += fmt::format("  🔧 {} - {}\n", provider->tool_name,
                             description_or_default(*provider));
        } else {
          out += fmt::format("  🔧 {}\n", provider->tool_name);
        }
      }
      out += "\n";
    }
  } else {
    auto cache = router.discover_all_tools();
    if (!cache) return fail(std::move(cache.error()));
    if (cache->empty()) {
      project::print_text(kNoTools);
      return {};
    }
    out += fmt::format("✅ Found {} unique tools:\n\n", cache->size());
    // The cache is ordered by the bytes of the names.
    for (const auto& [name, providers] : *cache) {
      if (providers.empty()) continue;
      const std::string servers = fmt::format("{}", fmt::join(server_names(providers), ", "));
      const bool several = providers.size() > 1;
      if (detailed) {
        const std::string description = description_or_default(providers.front());
        out += several ? fmt::format("🔧 {} - {} (available on: {})\n", name, description, servers)
                       : fmt::format("🔧 {} - {} ({})\n", name, description, servers);
      } else {
        out += several ? fmt::format("🔧 {} (available on: {})\n", name, servers)
                       : fmt::format("🔧 {} ({})\n", name, servers);
      }
    }
  }
  out += kCallHint;
  project::print_text(out);
  return {};
}

Status routing_stats(tool_router::ToolRouter& router) {
  project::print_text("📊 Tool Routing Statistics\n\n");
  auto cache = router.discover_all_tools();
  if (!cache) return fail(std::move(cache.error()));
  const auto stats = router.routing_stats();
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(stats.cache_age).count();
  std::string out = fmt::format(
      "🔧 Total unique tools: {}\n📦 Active servers: {}\n🔄 Tools with multiple providers: {}\n"
      "⏱️  Cache age: {} seconds\n",
      stats.total_tools, stats.active_servers, stats.multi_provider_tools, age);
  if (stats.total_tools > 0) {
    const double ratio = static_cast<double>(stats.multi_provider_tools) /
                         static_cast<double>(stats.total_tools) * 100.0;
    out += fmt::format("📈 Redundancy ratio: {:.1f}% (higher = more failover options)\n", ratio);
  }
  if (stats.multi_provider_tools > 0) {
    out += "\n🔄 Tools with multiple server options:\n";
    project::print_text(out);
    out.clear();
    auto again = router.discover_all_tools();
    if (!again) return fail(std::move(again.error()));
    for (const auto& [name, providers] : *again) {
      if (providers.size() < 2) continue;
      out += fmt::format("  🔧 {} → {}\n", name, fmt::join(server_names(providers), ", "));
    }
  }
  out += "\n💡 Tools with multiple providers offer automatic failover and load distribution\n";
  project::print_text(out);
  return {};
}

}  // namespace orv::cli::servers
