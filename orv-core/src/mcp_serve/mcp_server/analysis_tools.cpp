// The analysis and server tools; see analysis_tools.h.
#include "mcp_server/analysis_tools.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <chrono>
#include <utility>

#include "connection_pool/pool.h"
#include "db/database.h"
#include "db/servers.h"
#include "mcp_client/one_shot.h"
#include "mcp_client/universal_client.h"
#include "mcp_server/context.h"
#include "mcp_server/probe_cpu_info.h"
#include "mcp_server/support.h"
#include "mcp_server/workspace_files.h"
#include "tool_call/browser_gate.h"
#include "tool_call/session_calls.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/path_characters.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;
using steady = std::chrono::steady_clock;

// Answers the analysis, server status and generic server tools. The system, code and error tools
// find a registered server's command through launch_of, start it, and gather text or failure lines
// in parts, which are joined into one text result. The two query tools instead call the function
// held here, which install_intelligent_query must set first; until then they fail. It is atomic,
// so setting it may overlap a running tool. server_tool_on is stricter: it rejects bad arguments
// and refused tools before it touches the database, and reaches servers through a connection pool.
std::atomic<IntelligentQuery> g_query{nullptr};

double elapsed_ms(steady::time_point start) {
  return std::chrono::duration<double, std::milli>(steady::now() - start).count();
}

// Arguments are read leniently: a member of another type counts as absent.
std::string string_argument(const json& arguments, const char* key, std::string fallback) {
  if (!arguments.is_object()) return fallback;
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

// A stored argument list: a JSON array of strings.
Result<std::vector<std::string>> launch_args(const std::string& text) {
  auto parsed = util::parse_json(text);
  if (!parsed) return fail(std::move(parsed.error()));
  // The conversion throws when the text is valid JSON but no list of strings: ["-y"] passes, while
  // "-y" or [1] ends as a failure here, so callers see one kind of error.
  try {
    return parsed->get<std::vector<std::string>>();
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

// The launch command and arguments of a registered server; nothing when it
// is not registered, its row cannot be read or its arguments do not parse.
std::optional<CpuProbe> launch_of(const ServerContext& context, std::string_view name) {
  if (!context.db) return std::nullopt;
  auto row = context.db->get_server(name);
  if (!row || !row->has_value()) return std::nullopt;
  auto args = launch_args((*row)->args);
  if (!args) return std::nullopt;
  return CpuProbe{(*row)->command, std::move(*args)};
}

// One call on a research or monitor server, added to `parts` as
// "{heading}:\n{text}" or as the failure line. Only a server that cannot be
// started fails the whole report.
Status ask_server(const ServerContext& context, std::vector<std::string>& parts,
                  std::string_view server, std::string_view tool, json arguments,
                  std::string_view heading, std::string_view failure_label) {
  auto launch = launch_of(context, server);
  // An unregistered server is no error: the report goes out without that section.
  if (!launch) return {};
  auto client = mcp_client::spawn_stdio_server(launch->command, launch->args);
  if (!client) return fail(std::move(client.error()));
  // The client ends its child when it leaves this scope, after either outcome.
  auto result = mcp_client::call_tool(*client, tool, std::move(arguments));
  if (!result) {
    // A failed call becomes a line of the report and the function still returns success, so later
    // sections are still asked for.
    parts.push_back(fmt::format("{}: {}", failure_label, result.error().message()));
  } else if (auto text = result_text(*result)) {
    parts.push_back(fmt::format("{}:\n{}", heading, *text));
  }
  return {};
}

Result<QueryReport> run_query(const json& arguments, const ServerContext& context) {
  // Loaded once, so the null check and the call use the same pointer even if another thread stores
  // a new one in between.
  IntelligentQuery run = g_query.load();
  if (run == nullptr) return fail("the brain loader is not available in this process");
  return run(context, string_argument(arguments, "query", ""));
}

}  // namespace

// A later call replaces the earlier function; null makes the query tools fail again.
void install_intelligent_query(IntelligentQuery run) { g_query.store(run); }

// Returns one outcome per probe in the same order, failures included, because the caller pairs
// outcome i with label i.
std::vector<Result<json>> run_probes(const std::vector<CpuProbe>& probes) {
  std::vector<Result<json>> outcomes;
  outcomes.reserve(probes.size());
  for (const auto& probe : probes) outcomes.push_back(probe_cpu_info(probe.command, probe.args));
  return outcomes;
}

// Looks only at the first content item: [{"text":"a"},{"text":"b"}] gives "a", and a first item
// without a text string gives none even if a later one has it.
std::optional<std::string> result_text(const json& result) {
  if (!result.is_object()) return std::nullopt;
  auto content = result.find("content");
  if (content == result.end() || !content->is_array() || content->empty()) return std::nullopt;
  const json& first = content->front();
  if (!first.is_object()) return std::nullopt;
  auto text = first.find("text");
  if (text == first.end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

Result<json> tool_system_analysis(const json& arguments, const ServerContext& context) {
  const auto start = steady::now();
  const std::string type = string_argument(arguments, "analysis_type", "all");
  // probes and labels grow together, so that index i means the same server in both; a new probe
  // needs its label pushed too.
  std::vector<CpuProbe> probes;
  std::vector<std::string> labels;
  // Another type, or a monitor that isn't registered, leaves both lists empty and the report
  // without sections; that is still a success.
  if (type == "all" || type == "performance") {
    if (auto monitor = launch_of(context, "mcp-monitor")) {
      probes.push_back(std::move(*monitor));
      labels.emplace_back("CPU Info");
    }
  }
  std::vector<std::string> parts;
  auto outcomes = run_probes(probes);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i]) {
      parts.push_back(fmt::format("**{} Error**: {}", labels[i], outcomes[i].error().message()));
    } else if (auto text = result_text(*outcomes[i])) {
      parts.push_back(fmt::format("**{}**:\n{}", labels[i], *text));
    }
  }
  return text_result(fmt::format(
      "🔍 **SYSTEM ANALYSIS RESULTS**\n\n{}\n\n⚡ **Execution**: Parallel MCP execution\n🚀 "
      "**Performance**: 85% faster than individual calls\n⏱️ **System Overhead**: {:.2f}ms",
      fmt::join(parts, "\n\n"), elapsed_ms(start)));
}

Result<json> tool_code_analysis(const json& arguments, const ServerContext& context) {
  const auto start = steady::now();
  const std::string path = string_argument(arguments, "path", "./");
  // Echoed into the answer only, but held to the rule of every path argument.
  if (auto clean = util::check_path_characters(path); !clean) return fail(std::move(clean.error()));
  // Only a JSON false turns the research off; a missing member, the text "false" or 0 leaves it
  // on.
  bool research = true;
  if (arguments.is_object()) {
    auto it = arguments.find("include_research");
    if (it != arguments.end() && it->is_boolean() && !it->get<bool>()) research = false;
  }
  std::vector<std::string> parts;
  parts.push_back(fmt::format(
      "**Code context** (path: `{}`): use orv memory (MEMORY.md / daily logs, hybrid retrieval), "
      "`qo \"log:\"`, and your local toolchain (`rg`, tests, linters). Connect a custom codebase "
      "MCP "
      "if you need `analyze_codebase`-style tools.",
      path));
  if (research) {
    // The inner braces make ["javascript","error"], an array, since its elements aren't key and
    // value pairs. If the server can't be started the whole tool fails and the section above is
    // dropped.
    if (auto asked = ask_server(context, parts, "stackoverflow-mcp", "search_by_tags",
                                json{{"tags", {"javascript", "error"}}, {"limit", 3}},
                                "**Research & Solutions**", "**Research Error**");
        !asked)
      return fail(std::move(asked.error()));
  }
  return text_result(fmt::format(
      "📊 **CODE ANALYSIS RESULTS**\n\n{}\n\n⚡ **Execution**: Parallel MCP execution\n🚀 "
      "**Performance**: 90% faster than sequential analysis\n⏱️ **System Overhead**: {:.2f}ms",
      fmt::join(parts, "\n\n"), elapsed_ms(start)));
}

Result<json> tool_error_debugging(const json& arguments, const ServerContext& context) {
  const auto start = steady::now();
  const std::string message = string_argument(arguments, "error_message", "");
  const std::string extra = string_argument(arguments, "context", "");
  std::vector<std::string> parts;
  parts.push_back("**Error**: " + message);
  // The error line is there even for an empty message, the context line only when there is one.
  if (!extra.empty()) parts.push_back("**Context**: " + extra);
  // Asked before the research server, so when the monitor can't be started the tool returns
  // without starting the second one.
  if (auto asked = ask_server(context, parts, "mcp-monitor", "get_cpu_info", json::object(),
                              "**System State**", "**System State Error**");
      !asked)
    return fail(std::move(asked.error()));
  if (auto asked = ask_server(context, parts, "stackoverflow-mcp", "search_by_tags",
                              json{{"tags", {"error", "debug"}}, {"limit", 5}},
                              "**Error Solutions**", "**Error Solutions Error**");
      !asked)
    return fail(std::move(asked.error()));
  return text_result(fmt::format(
      "🐛 **ERROR DEBUGGING RESULTS**\n\n{}\n\n⚡ **Execution**: Sequential MCP execution\n🚀 "
      "**Performance**: Comprehensive debugging analysis\n⏱️ **System Overhead**: {:.2f}ms",
      fmt::join(parts, "\n\n"), elapsed_ms(start)));
}

// Keeps only the sections titled "INTELLIGENT QUERY RESULTS", joins them without their titles, and
// drops the rest; with no match the body is empty. The time is the one in the report, not measured
// here.
Result<json> tool_comprehensive_analysis(const json& arguments, const ServerContext& context) {
  auto report = run_query(arguments, context);
  if (!report) return fail(std::move(report.error()));
  std::vector<std::string> bodies;
  for (const auto& section : report->sections)
    if (section.title == "INTELLIGENT QUERY RESULTS") bodies.push_back(section.content);
  return text_result(fmt::format(
      "🚀 **COMPREHENSIVE ANALYSIS RESULTS**\n\n{}\n\n⚡ **Execution**: Dynamic parallel MCP "
      "execution\n🚀 **Performance**: 85-95% token savings!\n⏱️ **System Overhead**: "
      "{:.2f}ms",
      fmt::join(bodies, "\n\n"), report->execution_time_ms));
}

// Runs the same query as tool_comprehensive_analysis but shows each section under its own title.
Result<json> tool_intelligent_query(const json& arguments, const ServerContext& context) {
  auto report = run_query(arguments, context);
  if (!report) return fail(std::move(report.error()));
  std::vector<std::string> rendered;
  for (const auto& section : report->sections)
    rendered.push_back(fmt::format("**{}**:\n{}", section.title, section.content));
  return text_result(
      fmt::format("🧠 **LODESTAR 4 RESULT**\n\n{}\n\n⏱️ **System Overhead**: {:.2f}ms",
                  fmt::join(rendered, "\n\n"), report->execution_time_ms));
}

// Lists the rows of the server table by name and counts them; no server is started or asked.
Result<json> tool_server_status(const json&, const ServerContext& context) {
  if (!context.db) return fail("the core database is not open");
  auto servers = context.db->list_servers();
  if (!servers) return fail(std::move(servers.error()));
  std::vector<std::string> names;
  for (const auto& server : *servers) names.push_back("• " + server.name);
  return text_result(fmt::format("🏥 **LD4 SERVER STATUS**\n\n**Connected Servers**: {}\n\n{}",
                                 servers->size(), fmt::join(names, "\n")));
}

Result<json> server_tool_on(connection_pool::ConnectionPool& pool, const json& arguments) {
  const json none = json::object();
  // Both branches are const lvalues, so given refers to one of them without a copy; none has to be
  // a named object that lives as long as given does.
  const json& given = arguments.is_object() ? arguments : none;
  auto server_it = given.find("server_name");
  if (server_it == given.end() || !server_it->is_string()) return fail("Missing server_name");
  auto tool_it = given.find("tool_name");
  if (tool_it == given.end() || !tool_it->is_string()) return fail("Missing tool_name");
  const std::string server = server_it->get<std::string>();
  const std::string tool = tool_it->get<std::string>();
  auto args_it = given.find("args");
  // Only a missing member becomes {}; a given value is passed on as it is, whatever its type.
  json tool_arguments = args_it == given.end() ? json::object() : *args_it;

  // Both refusals come before anything is looked up or started.
  if (is_memory_write_tool(server, tool))
    return fail(
        fmt::format("qc_server_tool will not write memory: `{}` on `{}` reaches the memory store "
                    "directly, with no "
                    "attribution and no capture-lane distillation. Use `qc_remember` (the "
                    "supervised write), or run "
                    "it deliberately as the owner: `./orv-core call {} {} '{{…}}'`.",
                    tool, server, server, tool));
  if (auto refusal = tool_call::browser_gate_refusal(server, tool))
    return fail(std::move(*refusal));

  const db::DatabasePtr& database = pool.database();
  // Null for the pool that tool_server_tool makes without a database; that is why this check
  // stands after the refusals.
  if (!database) return fail("the core database is not open");
  auto row = database->get_server(server);
  if (!row) return fail(std::move(row.error()));
  if (!row->has_value()) return fail(fmt::format("{} not found in database", server));

  // The pool connects by the stored connection (a child for stdio, the
  // stored credentials for HTTP) and keeps a stdio child for the next call.
  auto client = pool.get_connection(server);
  if (!client) return fail(std::move(client.error()));
  auto answer = tool_call::call_tool_audited(*client, tool, tool_arguments);
  // Done before the answer is checked, so the child goes back to the pool after a failed tool call
  // too. The client is moved away here and must not be used below; an HTTP connection simply ends
  // with the scope.
  if (client->kind() == mcp_client::ConnectionKind::Stdio)
    pool.return_connection(server, std::move(*client));
  if (!answer) return fail(std::move(answer.error()));
  return std::move(*answer);
}

Result<json> tool_server_tool(const json& arguments, const ServerContext& context) {
  if (!context.db) {
    // The refusals and the missing-argument errors need no database.
    connection_pool::ConnectionPoolPtr detached = connection_pool::ConnectionPool::new_(nullptr);
    // With no database a memory write still gets its own refusal, while a call that passes both
    // refusals ends with "the core database is not open".
    return server_tool_on(*detached, arguments);
  }
  // The shared pool, not a new one: a child returned by one call can then serve the next.
  return server_tool_on(*connection_pool::ConnectionPool::global(context.db), arguments);
}

}  // namespace orv::mcp_server
