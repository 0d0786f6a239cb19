// Read-only reports on the registered servers and their stored catalogue:
// `list`, `config`, `export-servers`, `list-tools-db` (and the catalogue
// form of `tools`) and `tool-schema`. Nothing here starts a server; every
// line comes from orv-core.db.
//
// All but `show_config` write through a TextSink, so the worker can run
// them with their output captured; a sink that fails ends the report with
// its error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli::servers {

// Takes one piece of a report (whole lines, each ending in "\n").
using TextSink = std::function<Status(std::string_view text)>;

// Standard output under the output rules (a closed pipe ends the process
// with 0).
TextSink stdout_sink();
// Appends to `out`, which must outlive the sink.
TextSink string_sink(std::string& out);

// "📋 Connected MCP servers:" and "  - {name}: {command} {args}" per server,
// or the two lines of an empty registry.
Status list_servers(db::Database& db, const TextSink& sink);

// A server's command, arguments and stored capability counts, on standard
// output. An unregistered name fails with "Server not found: {name}".
Status show_config(db::Database& db, std::string_view name);

// The export document: a JSON array of [name, command, args-text] triples.
Status export_servers(db::Database& db, const TextSink& sink);

struct ToolListing {
  std::optional<std::string> server;  // wins over `filter`
  bool schema = false;
  std::optional<std::string> filter;
  std::string format = "table";  // "json", "markdown", anything else: table
};
Status list_tools_db(db::Database& db, const ToolListing& listing, const TextSink& sink);

// The stored input schema of the first tool of that name, pretty-printed.
Status show_tool_schema(db::Database& db, std::string_view tool, const TextSink& sink);

}  // namespace orv::cli::servers
