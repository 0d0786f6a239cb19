/*
 * Checks the tool calls of a recipe document against the input schemas stored in the core
 * database, so that bad arguments are reported before anything is written. The steps are collected
 * from the document without duplicates, narrowed to those naming a server and a tool, and each
 * one's schema is looked up. A step whose schema cannot be read is listed as unverified and does
 * not fail the check. Argument problems from all the other steps are gathered into one error; with
 * none, the report is returned. Malformed parts of the document or of a schema are passed over,
 * not reported.
 */
#include "graph_args/tool_args.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sqlite/sqlite.h"
#include "user_time/time_text.h"
#include "util/text.h"

namespace orv::graph_args {
namespace {

using nlohmann::json;

// Tools without a stored schema are filtered out here, so they look the same to the caller as
// tools that are unknown.
constexpr std::string_view kSchemaQuery =
    "SELECT t.input_schema FROM tools t JOIN mcp_servers s ON s.id = t.server_id "
    "WHERE s.name = ?1 AND t.name = ?2 AND t.input_schema IS NOT NULL LIMIT 1";

constexpr std::string_view kExampleTimestamp = "2026-08-25T00:00:00Z";

// Compared with the whole trimmed, lower-cased value, so entries must be lower case and `tomorrow
// at 5` does not match.
constexpr std::array<std::string_view, 11> kRelativeDateWords = {
    "now",       "today",     "tomorrow",   "yesterday", "last week", "this week",
    "next week", "last year", "last month", "this month", "next month"};

// Searched for inside a lower-cased description, so these must be lower case too.
constexpr std::array<std::string_view, 6> kTimestampHints = {
    "iso 8601", "iso8601", "rfc 3339", "rfc3339", "date-time", "timestamp"};

std::string string_or(const json& step, const char* key, std::string fallback) {
  auto it = step.find(key);
  if (it != step.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

// Adds the steps not seen before: a menu option that runs the recipe again
// holds copies of steps already collected, and a step is checked once.
void append_new(const json& steps, std::vector<json>& out) {
  for (const auto& step : steps) {
    // Compares whole JSON values, so two steps that share an id but differ in an argument are both
    // kept.
    if (std::find(out.begin(), out.end(), step) == out.end()) out.push_back(step);
  }
}

void append_steps(const json& holder, std::vector<json>& out) {
  if (!holder.is_object()) return;
  auto it = holder.find("steps");
  if (it == holder.end() || !it->is_array()) return;
  append_new(*it, out);
}

// initial_steps, then per stopping point its own steps and those of its
// options: the gated steps of a compiled recipe sit in the options.
std::vector<json> document_steps(const json& document) {
  std::vector<json> out;
  if (!document.is_object()) return out;
  if (auto it = document.find("initial_steps"); it != document.end() && it->is_array()) {
    append_new(*it, out);
  }
  auto points = document.find("stopping_points");
  if (points == document.end() || !points->is_array()) return out;
  for (const auto& point : *points) {
    append_steps(point, out);
    if (!point.is_object()) continue;
    auto options = point.find("options");
    if (options == point.end()) continue;
    // Options may be an object keyed by name or an array; iterating a JSON object yields its
    // values, so one loop serves both.
    if (options->is_object() || options->is_array()) {
      for (const auto& option : *options) append_steps(option, out);
    }
  }
  return out;
}

// The kind of a value as the mismatch text names it.
std::string_view kind_of(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  // Must come before the number test, which integers pass as well: 3 is named "integer" and 2.5
  // "number".
  if (v.is_number_integer()) return "integer";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

// Whether `v` matches a declared type; nothing when the type is not tested.
std::optional<bool> matches_type(const json& v, std::string_view type) {
  // An integer also satisfies "number", so 5 fits both types while 2.5 fits only one.
  if (type == "null") return v.is_null();
  if (type == "boolean") return v.is_boolean();
  if (type == "integer") return v.is_number_integer();
  if (type == "number") return v.is_number();
  if (type == "string") return v.is_string();
  if (type == "array") return v.is_array();
  if (type == "object") return v.is_object();
  return std::nullopt;
}

// Looks for a first `{` that lies before the last `}`. In `due {date}` they are at 4 and 9, so it
// counts; in `}{` they are at 1 and 0, so it does not.
bool is_template(const std::string& s) {
  auto open = s.find('{');
  auto close = s.rfind('}');
  return open != std::string::npos && close != std::string::npos && open < close;
}

bool is_relative_date_word(const std::string& s) {
  std::string word = util::to_lower(util::trim(s));
  for (auto w : kRelativeDateWords) {
    if (word == w) return true;
  }
  return false;
}

bool describes_timestamp(const json& p) {
  auto it = p.find("description");
  if (it == p.end() || !it->is_string()) return false;
  std::string text = util::to_lower(it->get<std::string>());
  for (auto hint : kTimestampHints) {
    if (text.find(hint) != std::string::npos) return true;
  }
  return false;
}

// The one problem of an argument against its property schema, if any.
std::optional<std::string> property_problem(const json& v, const json& p) {
  // Schemas that combine alternatives are skipped whole, since the type or enum beside them does
  // not tell the full rule. Text with a template in it is skipped as well, even where the declared
  // type is not a string.
  if (!p.is_object()) return std::nullopt;
  if (p.contains("anyOf") || p.contains("oneOf") || p.contains("allOf")) return std::nullopt;
  if (v.is_string() && is_template(v.get<std::string>())) return std::nullopt;

  // A `type` given as a list, such as `["string","null"]`, is not a string and goes untested, as
  // does a type name that matches_type does not know.
  if (auto t = p.find("type"); t != p.end() && t->is_string()) {
    const auto type = t->get<std::string>();
    if (auto ok = matches_type(v, type); ok && !*ok) {
      return "is " + std::string(kind_of(v)) + " but the tool declares it as " + type;
    }
  }
  // An empty enum is treated as no restriction; otherwise every value would be refused.
  if (auto e = p.find("enum"); e != p.end() && e->is_array() && !e->empty()) {
    bool found = false;
    for (const auto& element : *e) found = found || element == v;
    if (!found) {
      // dump() keeps the JSON quotes, so the text can tell `"1"` from `1`.
      std::string text = "is " + v.dump() + ", and the tool only accepts ";
      bool first = true;
      for (const auto& element : *e) {
        if (!first) text += ", ";
        first = false;
        text += element.dump();
      }
      return text;
    }
  }
  auto f = p.find("format");
  const bool date_time = f != p.end() && f->is_string() && f->get<std::string>() == "date-time";
  if (date_time && v.is_string() && !user_time::read_rfc3339(v.get<std::string>())) {
    return "is " + util::quoted(v.get<std::string>()) +
           ", but the tool declares it as a date-time. Write an absolute timestamp (e.g. " +
           util::quoted(kExampleTimestamp) +
           ") — relative dates are not resolved when the recipe is compiled";
  }
  // Reached for properties without the date-time format, where only the description hints at a
  // timestamp. That is weaker evidence, so just the listed relative words are refused: `today` is
  // a problem, `2026-08` is not.
  if (!date_time && v.is_string() && is_relative_date_word(v.get<std::string>()) &&
      describes_timestamp(p)) {
    return "is " + util::quoted(v.get<std::string>()) +
           ", and the tool wants a timestamp. Nothing resolves relative dates when a recipe is "
           "compiled, so this would reach the API verbatim. Write an absolute timestamp (e.g. " +
           util::quoted(kExampleTimestamp) + ")";
  }
  return std::nullopt;
}

// The stored schema of server.tool, or nothing when it cannot be read.
std::optional<json> catalog_schema(const std::filesystem::path& core_db, const std::string& server,
                                   const std::string& tool) {
  // Opens the database read-only for each lookup. A failed open, a failed query, no row and
  // unparsable text all give nothing, which makes the step unverified instead of stopping the
  // check.
  auto conn = sqlite::Connection::open_read_only(util::path_text(core_db));
  if (!conn) return std::nullopt;
  auto text = conn->query_optional_text(kSchemaQuery, server, tool);
  if (!text || !*text) return std::nullopt;
  // With exceptions off, bad JSON comes back as a discarded value, which has to be tested before
  // use.
  json schema = json::parse(**text, nullptr, /*allow_exceptions=*/false);
  if (schema.is_discarded()) return std::nullopt;
  return schema;
}

}  // namespace

std::vector<json> steps_with_tool(const std::vector<json>& steps) {
  std::vector<json> out;
  for (const auto& step : steps) {
    // Tests only that both members are there. One that is not a string is read as empty text
    // later, so its lookup uses an empty name.
    if (step.is_object() && step.contains("server") && step.contains("tool")) out.push_back(step);
  }
  return out;
}

// Lists missing arguments first, in the schema's order, then at most one problem for each argument
// given.
std::vector<std::string> argument_problems(const json& args, const json& schema) {
  std::vector<std::string> problems;
  if (!schema.is_object()) return problems;
  if (auto req = schema.find("required"); req != schema.end() && req->is_array()) {
    for (const auto& name : *req) {
      if (!name.is_string()) continue;
      const auto n = name.get<std::string>();
      // Arguments that are not an object count as having none, so each required name is reported
      // missing.
      if (!args.is_object() || !args.contains(n)) {
        problems.push_back("is missing required argument `" + n + "`");
      }
    }
  }
  auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object() || !args.is_object()) return problems;
  // nlohmann's objects iterate in byte order of their member names.
  for (const auto& [name, value] : args.items()) {
    auto p = props->find(name);
    // Arguments the schema does not declare are let through.
    if (p == props->end()) continue;
    if (auto problem = property_problem(value, *p)) {
      problems.push_back("argument `" + name + "` " + *problem);
    }
  }
  return problems;
}

Result<ToolArgsReport> check_tool_args(const json& document, const std::filesystem::path& core_db) {
  ToolArgsReport report;
  std::string lines;
  for (const auto& step : steps_with_tool(document_steps(document))) {
    const auto id = string_or(step, "id", "?");
    const auto server = string_or(step, "server", "");
    const auto tool = string_or(step, "tool", "");
    auto schema = catalog_schema(core_db, server, tool);
    if (!schema) {
      report.unverified.push_back(id + " (" + server + "." + tool + ")");
      continue;
    }
    ++report.checked;
    auto args_it = step.find("args");
    // A step without `args` is checked as if it had passed an empty object, so its required
    // arguments are still reported.
    const json args = args_it == step.end() ? json::object() : *args_it;
    for (const auto& problem : argument_problems(args, *schema)) {
      lines += "  `" + id + "` calls " + server + "." + tool + " and " + problem + "\n";
    }
  }
  if (!lines.empty()) {
    // Failing only after the loop lets one compile show the problems of every step. The report,
    // with its unverified steps, is not returned in this case.
    return fail("this recipe would fail when it ran:\n" + lines +
                "\nNothing was written. Fix the argument(s) above and compile again.");
  }
  return report;
}

}  // namespace orv::graph_args
