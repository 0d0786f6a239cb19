/*
 * Turns stored server and tool rows into plain text, Markdown or JSON and passes the result to a
 * TextSink, or, for the configuration report, straight to standard output. Reports written through
 * a sink check each write and stop at the first refusal, and a database error ends them the same
 * way, so text handed over before a failure stays written. The tool listing has two routes: JSON
 * is assembled by hand while the rows are visited, and the table and Markdown forms load the rows
 * into a vector first. The hand-written JSON has to stay identical to what the JSON library would
 * print, so its escape table, indents and key order belong together.
 */
#include "cli/servers/listing.h"

#include <fmt/format.h>

#include <array>
#include <vector>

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

// Text and newline go out in one call, so the sink gets a whole line. The returned status has to
// be checked by the caller, or a refused write would not end the report.
Status line(const TextSink& sink, std::string_view text) { return sink(std::string(text) + "\n"); }

}  // namespace

TextSink stdout_sink() {
  // Reports success after each write, so a report sent to standard output is ended by database or
  // parse errors, not by this sink.
  return [](std::string_view text) -> Status {
    project::print_text(text);
    return {};
  };
}

TextSink string_sink(std::string& out) {
  // Appends without clearing, so a caller that reuses the string for a second report has to empty
  // it first.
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
    // Arguments are stored as JSON text and parsed one row at a time, so a row that does not parse
    // ends the report after the heading and the rows before it are already out.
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
  // Two levels are checked here: the result above carries a database error, and the optional
  // inside it is empty when no server has that name.
  if (!*server) {
    project::print_line(fmt::format("❌ Server not found: {}", name));
    // The same message goes out twice on purpose of its two readers: the line above is part of the
    // printed report, and this one is the error the caller receives.
    return fail(fmt::format("Server not found: {}", name));
  }
  // Parsed before the heading is printed, so arguments that cannot be read leave no half-written
  // configuration behind.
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
  // The arguments go out as their stored text, not as a nested array, so a list that is not valid
  // JSON does not stop the export. Three strings in braces become a JSON array, which gives the
  // [name, command, args-text] triple.
  for (const auto& server : *servers) document.push_back({server.name, server.command, server.args});
  return line(sink, pretty(document));
}

namespace {

Status write_markdown(const std::vector<db::ToolCatalogEntry>& tools, bool schema, const TextSink& sink) {
  std::string out = fmt::format("# Tools from Database\n\nFound {} tools:\n\n", tools.size());
  // Views the server name inside the current row. That is valid because `tools` outlives the loop
  // and is not changed by it.
  std::string_view previous;
  for (const auto& tool : tools) {
    // A heading is written when the server differs from the row before, so the rows must arrive
    // grouped by server. The order fs, fs, weather gives two headings; fs, weather, fs would give
    // three.
    if (tool.server != previous) out += fmt::format("## {}\n\n", tool.server);
    previous = tool.server;
    out += fmt::format("### {}\n\n", tool.name);
    if (tool.description) out += fmt::format("**Description:** {}\n\n", *tool.description);
    if (schema && tool.input_schema) out += fmt::format("**Schema:**\n```json\n{}\n```\n\n", *tool.input_schema);
  }
  // The whole report goes out in a single call, so a sink that refuses it has received no separate
  // pieces of the list.
  return sink(out);
}

Status write_table(const std::vector<db::ToolCatalogEntry>& tools, bool schema, const TextSink& sink) {
  std::string out = fmt::format("✅ Found {} tools in database:\n\n", tools.size());
  std::string_view previous;
  for (const auto& tool : tools) {
    // Relies on rows grouped by server, as write_markdown does.
    if (tool.server != previous) out += fmt::format("📦 {}:\n", tool.server);
    previous = tool.server;
    if (tool.description)
      out += fmt::format("  🔧 {} - {}\n", tool.name, *tool.description);
    else
      out += fmt::format("  🔧 {}\n", tool.name);
    // The schema is printed as stored, without parsing, so invalid JSON appears unchanged instead
    // of failing the table.
    if (schema && tool.input_schema) out += fmt::format("      Schema: {}\n", *tool.input_schema);
  }
  return sink(out);
}

// How the JSON library writes each byte of valid UTF-8 inside a string: 0
// as it is, 'u' as \u00xx with lower-case digits (the other control
// characters), else a backslash and that letter.
constexpr std::array<char, 256> kJsonEscapes = [] {
  std::array<char, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = 'u';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// `text` (valid UTF-8, as the catalogue reads hand it over) as a JSON
// string, escaped as the JSON library writes one. Written in place: no
// piece of a schema is copied twice.
void append_json_string(std::string& out, std::string_view text) {
  // Length of the text already in `out`; resize_and_overwrite keeps those characters and the new
  // string is written after them.
  const std::size_t at = out.size();
  // Room for the worst case, every byte as \u00xx, then cut to what was
  // written.
  out.resize_and_overwrite(at + text.size() * 6 + 2, [&](char* buffer, std::size_t) {
    static constexpr char kHex[] = "0123456789abcdef";
    char* w = buffer + at;
    *w++ = '"';
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
      // The unsigned cast matters for the table lookup: where char is signed, a byte such as 0xC3
      // would otherwise become a negative index.
      const auto byte = static_cast<unsigned char>(*p++);
      const char escape = kJsonEscapes[byte];
      if (escape == 0) {
        *w++ = static_cast<char>(byte);
        continue;
      }
      *w++ = '\\';
      if (escape != 'u') {
        *w++ = escape;
        continue;
      }
      *w++ = 'u';
      *w++ = '0';
      *w++ = '0';
      *w++ = kHex[byte >> 4];
      *w++ = kHex[byte & 0xf];
    }
    *w++ = '"';
    // The new length counts from the start of the buffer, so it includes the text that was there
    // before. Appending "a" and a newline to an empty string reserves 2 * 6 + 2 = 14 bytes and
    // keeps 5: two quotes, the a, a backslash and an n.
    return static_cast<std::size_t>(w - buffer);
  });
}

// One member of a row's object: `opening` is its indent, key and colon.
void append_json_member(std::string& out, std::string_view opening, std::optional<std::string_view> value,
                        bool last) {
  out += opening;
  if (value)
    append_json_string(out, *value);
  else
    out += std::string_view("null");
  // JSON allows no comma after the final member, so the caller has to mark it with `last`.
  out += last ? std::string_view("\n") : std::string_view(",\n");
}

// The JSON report straight from the rows: the document catalog_rows gives,
// pretty-printed as `pretty` prints it (its keys in sorted order), without
// building it. An empty catalogue writes nothing and answers false.
Result<bool> write_json(db::Database& db, const ToolListing& listing, const TextSink& sink) {
  // Holds the complete document until the walk has succeeded, so a row that fails halfway leaves
  // nothing of the JSON in the sink.
  std::string out;
  std::size_t rows = 0;
  // The filter is dropped when a server is named, which gives the same precedence as the table and
  // Markdown route in list_tools_db.
  auto walked = db.visit_catalog_tools(
      listing.server, listing.server ? std::nullopt : listing.filter,
      [&](const db::ToolCatalogView& tool) -> Status {
        // The separator goes in front of each row, because the visitor cannot tell which row is
        // the last. The first row opens the array, and later ones add the comma that follows the
        // previous closing brace.
        out += rows++ == 0 ? std::string_view("[\n  {\n") : std::string_view(",\n  {\n");
        append_json_member(out, "    \"description\": ", tool.description, false);
        append_json_member(out, "    \"schema\": ", tool.input_schema, false);
        append_json_member(out, "    \"server\": ", tool.server, false);
        append_json_member(out, "    \"tool\": ", tool.name, true);
        out += std::string_view("  }");
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  // Tells list_tools_db to print its "no tools" line in place of an empty array.
  if (rows == 0) return false;
  out += "\n]\n";
  if (auto s = sink(out); !s) return std::unexpected(s.error());
  return true;
}

}  // namespace

Status list_tools_db(db::Database& db, const ToolListing& listing, const TextSink& sink) {
  if (auto s = line(sink, "🔍 Querying tools from database..."); !s) return s;
  // The comparison is exact, so "JSON" falls through to the table. This branch does not read
  // `listing.schema`: each JSON object has its schema member, null when none is stored.
  if (listing.format == "json") {
    auto written = write_json(db, listing, sink);
    if (!written) return std::unexpected(written.error());
    if (!*written) return line(sink, "❌ No tools found in database");
    return sink("\n🚀 Use 'orv-core call <server> <tool>' to call any tool\n");
  }
  // Server first, then filter, then everything; with both set, the filter is not applied at all.
  auto tools = listing.server   ? db.list_server_tools(*listing.server)
               : listing.filter ? db.search_tools(*listing.filter)
                                : db.list_all_tools();
  if (!tools) return std::unexpected(tools.error());
  if (tools->empty()) return line(sink, "❌ No tools found in database");
  Status written = listing.format == "markdown" ? write_markdown(*tools, listing.schema, sink)
                                                : write_table(*tools, listing.schema, sink);
  if (!written) return written;
  return sink("\n🚀 Use 'orv-core call <server> <tool>' to call any tool\n");
}

Status show_tool_schema(db::Database& db, std::string_view tool, const TextSink& sink) {
  if (auto s = line(sink, fmt::format("🔍 Looking up schema for tool: {}", tool)); !s) return s;
  auto found = db.find_tool(tool);
  if (!found) return std::unexpected(found.error());
  // An unknown tool is an answer, not an error: the report prints a hint and succeeds.
  if (!*found) {
    if (auto s = line(sink, fmt::format("❌ Tool '{}' not found in database", tool)); !s) return s;
    return line(sink, fmt::format("💡 Try 'orv-core find-tool {}' to see which servers provide this tool", tool));
  }
  // Refers into `found`, which stays alive until the function returns.
  const db::ToolProviderRow& row = **found;
  if (auto s = sink(fmt::format("✅ Found tool '{}' on server: {}\n\n", tool, row.server)); !s) return s;
  if (row.description) {
    if (auto s = sink(fmt::format("📝 Description: {}\n\n", *row.description)); !s) return s;
  }
  if (!row.input_schema) return line(sink, "📋 No input schema available for this tool");
  if (auto s = sink("📋 Input Schema:\n```json\n"); !s) return s;
  // Parsing and printing again normalises the stored text: a compact schema comes out indented,
  // with its keys in sorted order. The opening fence is already written when a parse error ends
  // the report.
  auto schema = util::parse_json(*row.input_schema);
  if (!schema) return std::unexpected(schema.error());
  return sink(pretty(*schema) + "\n```\n");
}

}  // namespace orv::cli::servers
