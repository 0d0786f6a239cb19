// The guidance block for an AI agent reading a tool-calling answer: direct
// calls to copy, the tool's record in earlier sentences, its parameters and
// the server's other tools. Every read only enriches: a failure leaves its
// part out (or puts a fixed line in its place) and never stops the block.
#include "brain_loader/tool_intelligence.h"

#include <algorithm>

#include <fmt/format.h>

#include "brain_loader/shell_quote.h"
#include "db/catalogue.h"
#include "db/database.h"
#include "parameter_engine/engine.h"
#include "project/output.h"
#include "util/env.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;

// Only whether DEBUG is set counts, not its value. The text goes to standard error and so stays
// out of the block being built.
void trace(std::string_view text) {
  if (env::get("DEBUG").has_value()) project::print_error_text(fmt::format("{}\n", text));
}

// The line break is part of the result, so a "\n" added by the caller makes an empty line.
std::string rule() {
  std::string line;
  for (int i = 0; i < 70; ++i) line += "━";
  return line + "\n";
}

// Compact JSON with a quote inside closed and reopened around an escaped
// one, so that the text stands inside one single-quoted shell word.
std::string quoted_arguments(const json* arguments) {
  // Also the result when no arguments are known, which leaves a command that can still be copied.
  std::string text = "{}";
  if (arguments) {
    try {
      // `dump` throws when a string in the arguments is not valid UTF-8; the command then falls
      // back to an empty object.
      text = arguments->dump();
    } catch (const std::exception&) {
      text = "{}";
    }
  }
  std::string out;
  // The outer quotes are supplied by the caller's format string. A value it's comes out as
  // it'"'"'s, which the shell joins back into one word.
  for (char c : text) {
    if (c == '\'')
      out += "'\"'\"'";
    else
      out += c;
  }
  return out;
}

// Writes the success rate, then up to two working queries and, for a troublesome tool only, up to
// two failing ones.
void append_statistics(std::string& out, db::Database& db, std::string_view server, std::string_view tool) {
  auto rate = tool_success_rate(db, server, tool);
  // The first test covers a failed read and the second a tool without a record; both leave the
  // whole part out.
  if (!rate || !*rate) return;
  const ToolSuccessRate& r = **rate;
  if (r.is_troublesome) {
    out += fmt::format("   ⚠️  TROUBLESOME TOOL: {}% success rate ({} successes / {} attempts)\n", r.success_rate,
                       r.successful_attempts, r.total_attempts);
  } else if (r.total_attempts > 0) {
    out += fmt::format("   📊 Success Rate: {}% ({} successes, {} failures)\n", r.success_rate,
                       r.successful_attempts, r.failed_attempts);
  } else {
    // No attempts means no figures, and the examples and the closing empty line are left out as
    // well.
    return;
  }
  if (auto examples = load_working_examples(db, server, tool); examples && !examples->empty()) {
    const auto& first = (*examples)[0];
    out += fmt::format("   ✅ WORKS: \"{}\" ({} successes, last {})\n", first.working_query, first.success_count,
                       time_ago(first.latest_success));
    // The second example is shown only when its query differs from the first, so the same sentence
    // is not printed twice.
    if (examples->size() > 1 && (*examples)[1].working_query != first.working_query) {
      const auto& second = (*examples)[1];
      out += fmt::format("   ✅ Also: \"{}\" ({} successes, last {})\n", second.working_query, second.success_count,
                         time_ago(second.latest_success));
    }
  }
  // A tool that is not troublesome shows its number of failures above but not the queries that
  // failed.
  if (r.is_troublesome) {
    if (auto failures = load_failure_patterns(db, server, tool); failures && !failures->empty()) {
      const auto& first = (*failures)[0];
      out += fmt::format("   ❌ FAILS: \"{}\" - {}\n", first.failed_query, summarize_error(first.error_message));
      if (failures->size() > 1 && (*failures)[1].failed_query != first.failed_query) {
        const auto& second = (*failures)[1];
        out += fmt::format("   ❌ Also: \"{}\" - {}\n", second.failed_query, summarize_error(second.error_message));
      }
    }
  }
  out += "\n";
}

// A failed lookup and a missing schema each put their own fixed line in the block, while a schema
// without usable properties adds nothing at all.
void append_parameters(std::string& out, db::Database& db, const parameter_engine::ParameterEngine& engine,
                       std::string_view server, std::string_view tool) {
  trace(fmt::format("🔍 [Enhanced Display] Looking up schema for {}::{}", server, tool));
  auto schema = db.get_tool_input_schema(server, tool);
  if (!schema) {
    trace(fmt::format("❌ [Enhanced Display] Schema lookup failed for {}::{} - {}", server, tool,
                      schema.error().chain()));
    out += fmt::format("   Parameters: Schema lookup failed for {}\n", tool);
    return;
  }
  if (!*schema) {
    trace(fmt::format("⚠️ [Enhanced Display] No schema found for {}::{}", server, tool));
    out += fmt::format("   Parameters: Schema not available for {}\n", tool);
    return;
  }
  trace(fmt::format("✅ [Enhanced Display] Schema found for {}::{}", server, tool));
  const json& s = **schema;
  if (!s.is_object()) return;
  const auto properties = s.find("properties");
  if (properties == s.end() || !properties->is_object() || properties->empty()) return;

  // Stays empty when the schema has no `required` array, which makes all parameters optional.
  // Entries that are not strings are skipped, because reading them as strings would throw.
  std::vector<std::string> required_names;
  if (const auto req = s.find("required"); req != s.end() && req->is_array())
    for (const auto& name : *req)
      if (name.is_string()) required_names.push_back(name.get<std::string>());

  // nlohmann's object keeps its keys in ascending byte order.
  std::vector<ParameterSummary> summaries;
  for (const auto& [name, property] : properties->items()) {
    ParameterSummary p;
    p.name = name;
    // Remains "any" when the type is absent or is not a single string, such as the list ["string",
    // "null"].
    p.type = "any";
    if (property.is_object()) {
      if (auto t = property.find("type"); t != property.end() && t->is_string()) p.type = t->get<std::string>();
      if (auto d = property.find("description"); d != property.end() && d->is_string())
        p.description = d->get<std::string>();
    }
    p.required = std::find(required_names.begin(), required_names.end(), name) != required_names.end();
    summaries.push_back(std::move(p));
  }
  out += "   📋 Parameters:\n";
  // Goes over the same list twice, required parameters first, keeping key order within each group.
  // With a optional, b required and c optional the output is b, a, c.
  for (const bool required : {true, false}) {
    bool heading = false;
    for (const auto& p : summaries) {
      if (p.required != required) continue;
      // The heading is written with the first parameter of its group, so an empty group gets none.
      if (!heading) out += required ? "     🔴 Required:\n" : "     🟡 Optional:\n";
      heading = true;
      // The extractor is looked up by the parameter's name alone, so tools that share a name get
      // the same pattern.
      out += format_parameter_line(p, engine.describe_extractor(p.name));
    }
  }
}

void append_related(std::string& out, db::Database& db, std::string_view server, std::string_view tool) {
  auto tools = db.list_server_tools(server);
  if (!tools) return;
  std::vector<std::string> kept;
  for (const auto& entry : *tools) {
    // The limit counts kept names, not entries looked at, so the tool itself does not use up a
    // place. Of seven tools including this one, five of the other six are listed.
    if (kept.size() == 5) break;
    if (entry.name != tool) kept.push_back(entry.name);
  }
  // Tested on the filtered list, so a server whose only tool is this one gets no heading.
  if (kept.empty()) return;
  out += fmt::format("   Related Tools ({}):\n", server);
  for (const auto& name : kept)
    out += fmt::format("     → ./orv-core call {} {}\n", shell_word(server), shell_word(name));
  out += "\n";
}

// A tool that is not troublesome gets the tip only with at least 10 attempts and a rate below 85.
// At 80% it appears after 12 attempts but not after 9, and at 90% nothing is written.
void append_tip(std::string& out, db::Database& db, std::string_view server, std::string_view tool) {
  auto rate = tool_success_rate(db, server, tool);
  // Unlike the statistics, a failed read or a missing record still produces text here: the general
  // reminder.
  if (!rate || !*rate) {
    out +=
        "\n   💡 **AI AGENT REMINDER**: You can adapt orv to match user style:\n"
        "      🔧 Update extractors.toml | 🎯 Add intent mappings | 📊 Use intelligence data\n";
    return;
  }
  const ToolSuccessRate& r = **rate;
  // This text points to examples and failure patterns "above", so it relies on `append_statistics`
  // having run earlier for the same tool.
  if (r.is_troublesome) {
    out +=
        "\n   🔧 **AI AGENT ACTION**: This tool has low success rate. Consider:\n"
        "      • Use the working examples above\n"
        "      • Avoid the failure patterns shown\n"
        "      • Update extractors.toml if patterns consistently fail\n"
        "      • Add intent mappings: qo \"add intent mapping: <keyword> → <server>::<tool>\"\n";
  } else if (r.total_attempts >= 10 && r.success_rate < 85.0f) {
    out += "\n   💡 **AI AGENT TIP**: Success rate could improve. Review failure patterns above.\n";
  }
}

}  // namespace

// Builds three lines: name and type with any description, then the pattern, then a label saying
// how the value can be given.
std::string format_parameter_line(const ParameterSummary& parameter, const std::optional<std::string>& extractor) {
  static constexpr std::string_view kIndent = "        ";
  std::string out = fmt::format("{}• {}: {} ", kIndent, parameter.name, parameter.type);
  if (parameter.description) out += fmt::format("- {}", *parameter.description);
  out += "\n";
  if (extractor)
    out += fmt::format("{}  Pattern: \"{}\"\n", kIndent, *extractor);
  else
    out += fmt::format("{}  Pattern: <no pattern available>\n", kIndent);
  // Chosen from two facts, whether an extractor exists and whether the parameter is required. An
  // optional parameter without an extractor gets "🔧 Direct call or omit (optional)".
  std::string_view label;
  if (extractor)
    label = parameter.required ? "✅ Natural language works" : "✅ Natural language works (optional)";
  else
    label = parameter.required ? "🔧 Direct call needed" : "🔧 Direct call or omit (optional)";
  out += fmt::format("{}  {}\n", kIndent, label);
  return out;
}

std::string tool_intelligence(const std::vector<ServerTool>& pairs, const ToolArgumentMap& arguments,
                              db::Database& db, const parameter_engine::ParameterEngine& engine) {
  // Returns an empty text and not a bare heading, so an answer without tool calls gains nothing.
  if (pairs.empty()) return {};
  const std::string line = rule();
  std::string out = "\n\n" + line + "📋 **AI AGENT TOOL INFO** (copy-paste ready commands)\n" + line + "\n";
  for (const auto& pair : pairs) {
    const auto& [server, tool] = pair;
    out += fmt::format("🔧 **{}::{}**\n", server, tool);
    // Looked up by server and tool together; a pair without an entry passes a null pointer on and
    // is shown with {}.
    const auto found = arguments.find(pair);
    // The names get quotes from `shell_word` only when they need them, whereas the arguments stand
    // between quotes written in the format itself. Running the arguments through `shell_word` too
    // would quote them twice.
    out += fmt::format("   Direct Call: ./orv-core call {} {} '{}'\n\n", shell_word(server), shell_word(tool),
                       quoted_arguments(found == arguments.end() ? nullptr : &found->second));
    // The order is part of the text: the closing tip refers back to the statistics printed here.
    append_statistics(out, db, server, tool);
    append_parameters(out, db, engine, server, tool);
    append_related(out, db, server, tool);
    append_tip(out, db, server, tool);
    out += line + "\n";
  }
  return out;
}

}  // namespace orv::brain_loader
