// The `call` verb and the tool-call step; see call.h.
#include "cli/servers/call.h"

#include <fmt/format.h>

#include <cstdlib>
#include <variant>

#include "connection_pool/pool.h"
#include "db/core_path.h"
#include "db/database.h"
#include "mcp_server/own_tool.h"
#include "mutation_dedup/mutation_dedup.h"
#include "parameter_engine/engine.h"
#include "project/output.h"
#include "project/root.h"
#include "tool_call/pipeline.h"
#include "util/json.h"
#include "util/text.h"
#include "work_logger/work_logger.h"

namespace orv::cli::servers {
namespace {

using json = nlohmann::json;

// Carries out one tool call for a named server and prints the answer. call_tool passes the gate
// first, then either runs orv's own tool in this process or takes the arguments through
// arguments_for and hands them to the tool-call pipeline. Arguments given as a non-empty JSON
// object are used as they are; otherwise the parameter engine generates them from the query, the
// stored schema and the database rules, and generated echoes are refused for the memory server.
// Errors travel back as results, except that a gate refusal ends the process.
json schema_of(db::Database& database, std::string_view server, std::string_view tool,
               Status& failure) {
  // A failed read is reported through failure, which the caller has to test: the empty object
  // returned with it looks the same as the one for a tool with no stored schema.
  auto schema = database.get_tool_input_schema(server, tool);
  if (!schema) {
    failure = fail(schema.error());
    return json::object();
  }
  return schema->value_or(json::object());
}

// The names are copied into strings, so the request does not depend on the views passed in.
tool_call::Request request_of(const CallRoad& road, std::string_view server, std::string_view tool,
                              json arguments, bool diagnostics) {
  return tool_call::Request{std::string(server), std::string(tool), std::move(arguments), road.project_root,
                            diagnostics};
}

// Pretty JSON for the terminal; a value that cannot be written (text that is
// not UTF-8) is the serialiser's error.
Result<std::string> pretty(const json& value) {
  try {
    return value.dump(2);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Refusal texts of the memory server, by tool.
std::string refusal_for(std::string_view tool) {
  if (tool == "memory_get")
    return "refused: auto-generated key for memory_get is not a chunk id or path — pass explicit args";
  if (tool == "memory_store")
    return "refused: auto-generated text for memory_store is the CLI invocation echo — storing it would write "
           "garbage into the vault. Pass the actual fact: call orv-recall memory_store '{\"text\":\"<the fact>\"}'";
  // Serves both search tools, since the caller has already ruled out other names. The doubled
  // braces are fmt's escape and print as single ones.
  return fmt::format(
      "refused: auto-generated query for {} is the CLI invocation echo, not a real question — pass explicit args: "
      "call orv-recall {} '{{\"query\":\"<what to find>\"}}'",
      tool, tool);
}

// A missing member, a value that is not a string and arguments that are no object all give an
// empty text, which echoes_invocation counts as an echo. That is how {"key": 7} comes to be
// refused.
std::string member_text(const json& arguments, const char* name) {
  if (!arguments.is_object()) return {};
  auto it = arguments.find(name);
  return it != arguments.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<std::optional<json>> run_own_tool(const CallRoad& road, std::string_view tool, const json& arguments) {
  return mcp_server::run_own_tool(road.pool.database(), road.memory_db, tool, arguments);
}

namespace {

// `call orv-core <tool>`: orv's own tools run in this process.
Status call_own_tool(const CallRoad& road, std::string_view tool, std::string_view args_text) {
  json arguments = json::object();
  // Blank text means an empty object here; arguments for orv's own tools are not generated. Other
  // text is passed on as parsed, whatever JSON type it has.
  if (!util::trim(args_text).empty()) {
    auto parsed = util::parse_json(args_text);
    if (!parsed) return fail(parsed.error());
    arguments = std::move(*parsed);
  }
  auto result = run_own_tool(road, tool, arguments);
  if (!result) return fail(result.error());
  // A result without a value means that no own tool has this name, as opposed to a tool that ran
  // and failed, which returned above.
  if (!result->has_value()) return fail(fmt::format("Unknown tool: {}", tool));
  auto text = pretty(**result);
  if (!text) return fail(text.error());
  project::print_text(*text + "\n");
  return {};
}

// Step 6 and 7 of `call`: the arguments as given, or generated.
Result<json> arguments_for(const CallRoad& road, std::string_view server, std::string_view tool,
                           std::string_view args_text, const std::optional<std::string>& query) {
  // Kept for later, because blank text and an explicit "{}" both lead to generation but are
  // trimmed differently at the end.
  const bool blank = util::trim(args_text).empty();
  if (!blank) {
    auto parsed = util::parse_json(args_text);
    if (!parsed) return fail(parsed.error());
    // {"a": 1} is returned untouched, without generation or the echo check. "{}", "[1]" and "5"
    // parse but carry no named arguments, so they go on to generation; text that does not parse is
    // an error instead.
    if (parsed->is_object() && !parsed->empty()) return std::move(*parsed);
  }
  parameter_engine::ParameterEngine engine = parameter_engine::load_extractors();
  engine.project_root = road.project_root;
  auto snapshot = db::open_immutable_connection(db::core_db_path(road.project_root).string());
  if (!snapshot) return fail(snapshot.error());
  engine.load_db_rules(**snapshot, server);
  Status schema_failure;
  const json schema = schema_of(road.database, server, tool, schema_failure);
  // A Status is true on success, so this branch is the failure: without it a database error would
  // pass for a tool without a schema.
  if (!schema_failure) return fail(schema_failure.error());
  // Without --query the engine reads an empty query: the command line would
  // otherwise become the value of every text argument.
  auto generated = parameter_engine::generate_parameters(engine, server, tool, query.value_or(""), schema);
  if (!generated) return fail(generated.error());
  // Runs before the arguments are shown or trimmed, so a refused call prints no generated
  // parameters. has_value tells an absent --query from an empty one, which value_or has just made
  // equal.
  auto kept = refuse_echoed_arguments(server, tool, std::move(*generated), query.has_value());
  if (!kept) return fail(kept.error());
  json arguments = std::move(*kept);
  // Blank text keeps all that was generated, while an explicit "{}" gets just the keys the schema
  // requires.
  if (!blank) arguments = keep_required_arguments(schema, arguments);
  // Redaction applies to the printed copy alone; the tool receives the arguments with their real
  // values.
  auto shown = pretty(parameter_engine::redact_secrets(arguments, schema));
  if (!shown) return fail(shown.error());
  project::print_text(fmt::format("🔧 Generated parameters: {}\n", *shown));
  return arguments;
}

}  // namespace

bool echoes_invocation(std::string_view tool, std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  if (trimmed.empty() || trimmed == "{}") return true;
  // The trimming matters: "call " shrinks to "call", which no longer starts with "call " and so is
  // no echo. "call orv-recall search_memory" is one for search_memory but not for other_tool,
  // whose name it lacks.
  return trimmed.size() > 4 && trimmed.starts_with("call ") && trimmed.find(tool) != std::string_view::npos;
}

Result<json> refuse_echoed_arguments(std::string_view server, std::string_view tool, json arguments,
                                     bool from_query) {
  if (server != "orv-recall") return arguments;
  // Names the member that holds the generated text, and later tells the searches, which use
  // "query", from the other two tools.
  const char* member = nullptr;
  if (tool == "memory_get") member = "key";
  else if (tool == "memory_store") member = "text";
  else if (tool == "search_memory" || tool == "search_conversation") member = "query";
  else return arguments;
  if (!from_query || echoes_invocation(tool, member_text(arguments, member))) return fail(refusal_for(tool));
  if (std::string_view(member) != "query") return arguments;
  if (arguments.is_object()) {
    auto top_k = arguments.find("top_k");
    // The unsigned test comes first because is_number_integer is true for unsigned values too, and
    // reading one above the int64 range as signed could turn it negative. A float such as 2.5
    // passes neither test and is replaced by 10, as are 0 and -4.
    const bool positive = top_k != arguments.end() &&
                          ((top_k->is_number_unsigned() && top_k->get<std::uint64_t>() > 0) ||
                           (top_k->is_number_integer() && top_k->get<std::int64_t>() > 0));
    if (!positive) arguments["top_k"] = 10;
  }
  return arguments;
}

json keep_required_arguments(const json& schema, const json& arguments) {
  if (!schema.is_object() || !arguments.is_object()) return arguments;
  auto properties = schema.find("properties");
  if (properties == schema.end() || !properties->is_object()) return arguments;
  json kept = json::object();
  auto required = schema.find("required");
  // A schema that has properties but no list of required keys requires nothing, so no argument is
  // kept.
  if (required == schema.end() || !required->is_array()) return kept;
  for (const auto& name : *required) {
    // Entries that are not strings are skipped, and a required key missing from the arguments is
    // not filled in: with required ["a", 5, "z"], {"a": 1, "b": 2} becomes {"a": 1}.
    if (!name.is_string()) continue;
    auto it = arguments.find(name.get<std::string>());
    if (it != arguments.end()) kept[it.key()] = *it;
  }
  return kept;
}

Status call_tool(const CallRoad& road, std::string_view server, std::string_view tool, std::string_view args_text,
                 const std::optional<std::string>& query) {
  // The gate reads the text as given, before any argument is generated.
  auto gate = tool_call::check_gate(server, tool, args_text);
  if (auto* refusal = std::get_if<std::string>(&gate)) {
    project::print_text(*refusal + "\n");
    // std::exit does not unwind this function, so the refusal is flushed explicitly before the
    // process ends.
    project::flush_stdout();
    std::exit(2);
  }
  // Placed after the gate, so orv's own tools are subject to it as well, but before any argument
  // is generated.
  if (server == "orv-core") return call_own_tool(road, tool, args_text);

  project::print_text(fmt::format("⚡ Calling tool {} on {} (using connection pool)...\n", tool, server));
  auto generated = arguments_for(road, server, tool, args_text, query);
  if (!generated) return fail(generated.error());

  // No usage report: telemetry stays off until the usage tracker exists.
  auto answer = tool_call::call(tool_call::Road{road.pool, &road.database},
                                request_of(road, server, tool, std::move(*generated), /*diagnostics=*/true),
                                std::get<tool_call::Clearance>(gate));
  if (!answer) return fail(std::move(answer.error().error));
  // A held repeat counts as success: the skip line replaces the result, and no work log entry is
  // written.
  if (answer->held) {
    project::print_text(mutation_dedup::skip_text(server, tool) + "\n");
    return {};
  }

  // Logged before the result is turned into text, so a call that ran is recorded even if its
  // answer cannot be printed. The logging result is dropped, so a failure there does not fail the
  // call.
  const auto logger = work_logger::WorkLogger::open(project::Root{road.project_root});
  (void)work_logger::log_tool_call_blocking(logger, tool, server);
  project::print_text("📤 Result:\n");
  auto text = pretty(answer->value);
  if (!text) return fail(text.error());
  project::print_text(*text + "\n");
  return {};
}

}  // namespace orv::cli::servers
