#include "cli/servers/listing.h"

#include <fmt/format.h>

#include <vector>

#include "cli/servers/rows.h"
#include "cli/servers/stored_args.h"
#include "db/catalogue.h"
#include "db/database.h"
#include "db/servers.h"
#include "project/output.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::cli::servers {
namespace {

// Pretty JSON with two-space indents; text that is not UTF-8 is written with
// replacement characters rather than failing the report.
std::string pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status line(const TextSink& sink, std::string_view text) { return sink(std::string(text) + "\n"); }

}  // namespace

TextSink stdout_sink() {
  return [](std::string_view text) -> Status {
    project::print_text(text);
    return {};
  };
}

TextSink string_sink(std::string& out) {
  return [&out](std::string_view text) -> Status {
    out += text;
    return {};
  };
}

Status list_servers(db::Database& db, const TextSink& sink) {
  auto servers = db.list_servers();
  if (!servers) return std::unexpected(servers.error());
  if (servers->empty()) {
    if (auto s = line(sink, "No MCP servers connected yet."); !s) return s;
    return line(sink, "Use: orv-core connect <name> <command> <args...>");
  }
  if (auto s = line(sink, "📋 Connected MCP servers:"); !s) return s;
  for (const auto& server : *servers) {
    auto args = parse_stored_args(server.args);
    if (!args) return std::unexpected(args.error());
    if (auto s = line(sink, fmt::format("  - {}: {} {}", server.name, server.command, join_args(*args))); !s)
      return s;
  }
  return {};
}

Status show_config(db::Database& db, std::string_view name) {
  auto server = db.get_server(name);
  if (!server) return std::unexpected(server.error());
  if (!*server) {
    project::print_line(fmt::format("❌ Server not found: {}", name));
    return fail(fmt::format("Server not found: {}", name));
  }
  auto args = parse_stored_args((*server)->args);
  if (!args) return std::unexpected(args.error());
  project::print_line(fmt::format("📋 Configuration for {}:", name));
  project::print_line(fmt::format("  Command: {}", (*server)->command));
  project::print_line(fmt::format("  Arguments: {}", join_args(*args)));
  auto counts = db.server_capability_counts(name);
  if (!counts) return std::unexpected(counts.error());
  project::print_line("  Capabilities:");
  project::print_line(fmt::format("    🔧 Tools: {}", counts->tools_count));
  project::print_line(fmt::format("    📝 Prompts: {}", counts->prompts_count));
  project::print_line(fmt::format("    📄 Resources: {}", counts->resources_count));
  return {};
}

Status export_servers(db::Database& db, const TextSink& sink) {
  auto servers = db.list_servers();
  if (!servers) return std::unexpected(servers.error());
  if (servers->empty()) return line(sink, "No servers to export");
  auto document = nlohmann::json::array();
  for (const auto& server : *servers) document.push_back({server.name, server.command, server.args});
  return line(sink, pretty(document));
}

namespace {

Status write_markdown(const std::vector<db::ToolCatalogEntry>& tools, bool schema, const TextSink& sink) {
  std::string out = fmt::format("# Tools from Database\n\nFound {} tools:\n\n", tools.size());
  std::string_view previous;
  for (const auto& tool : tools) {
    if (tool.server != previous) out += fmt::format("## {}\n\n", tool.server);
    previous = tool.server;
    out += fmt::format("### {}\n\n", tool.name);
    if (tool.description) out += fmt::format("**Description:** {}\n\n", *tool.description);
    if (schema && tool.input_schema) out += fmt::format("**Schema:**\n```json\n{}\n```\n\n", *tool.input_schema);
  }
  return sink(out);
}

Status write_table(const std::vector<db::ToolCatalogEntry>& tools, bool schema, const TextSink& sink) {
  std::string out = fmt::format("✅ Found {} tools in database:\n\n", tools.size());
  std::string_view previous;
  for (const auto& tool : tools) {
    if (tool.server != previous) out += fmt::format("📦 {}:\n", tool.server);
    previous = tool.server;
    if (tool.description)
      out += fmt::format("  🔧 {} - {}\n", tool.name, *tool.description);
    else
      out += fmt::format("  🔧 {}\n", tool.name);
    if (schema && tool.input_schema) out += fmt::format("      Schema: {}\n", *tool.input_schema);
  }
  return sink(out);
}

Status write_json(const std::vector<db::ToolCatalogEntry>& tools, const TextSink& sink) {
  std::vector<CatalogTool> rows;
  rows.reserve(tools.size());
  for (const auto& tool : tools) rows.push_back({tool.server, tool.name, tool.description, tool.input_schema});
  return line(sink, pretty(catalog_rows(rows)));
}

}  // namespace

Status list_tools_db(db::Database& db, const ToolListing& listing, const TextSink& sink) {
  if (auto s = line(sink, "🔍 Querying tools from database..."); !s) return s;
  auto tools = listing.server   ? db.list_server_tools(*listing.server)
               : listing.filter ? db.search_tools(*listing.filter)
                                : db.list_all_tools();
  if (!tools) return std::unexpected(tools.error());
  if (tools->empty()) return line(sink, "❌ No tools found in database");
  Status written = listing.format == "json"       ? write_json(*tools, sink)
                   : listing.format == "markdown" ? write_markdown(*tools, listing.schema, sink)
                                                  : write_table(*tools, listing.schema, sink);
  if (!written) return written;
  return sink("\n🚀 Use 'orv-core call <server> <tool>' to call any tool\n");
}

Status show_tool_schema(db::Database& db, std::string_view tool, const TextSink& sink) {
  if (auto s = line(sink, fmt::format("🔍 Looking up schema for tool: {}", tool)); !s) return s;
  auto found = db.find_tool(tool);
  if (!found) return std::unexpected(found.error());
  if (!*found) {
    if (auto s = line(sink, fmt::format("❌ Tool '{}' not found in database", tool)); !s) return s;
    return line(sink, fmt::format("💡 Try 'orv-core find-tool {}' to see which servers provide this tool", tool));
  }
  const db::ToolProviderRow& row = **found;
  if (auto s = sink(fmt::format("✅ Found tool '{}' on server: {}\n\n", tool, row.server)); !s) return s;
  if (row.description) {
    if (auto s = sink(fmt::format("📝 Description: {}\n\n", *row.description)); !s) return s;
  }
  if (!row.input_schema) return line(sink, "📋 No input schema available for this tool");
  if (auto s = sink("📋 Input Schema:\n```json\n"); !s) return s;
  auto schema = util::parse_json(*row.input_schema);
  if (!schema) return std::unexpected(schema.error());
  return sink(pretty(*schema) + "\n```\n");
}

}  // namespace orv::cli::servers
