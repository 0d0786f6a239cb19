// Handler of `brain`: one sentence through the brain loader inside this
// process. It refuses to run where nobody reads the answer (standard output
// not a terminal, unless an agent or the user says so), sends SQL to the
// console and `conversation …` to its answer, runs the parameter test of
// `--test-params`, and otherwise hands the sentence to run_cli_query and
// records the outcome in the signal log.
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brain_loader/cli_run.h"
#include "brain_loader/intent_records.h"
#include "brain_loader/loader.h"
#include "brain_loader/shell_quote.h"
#include "brain_loader/sql_console.h"
#include "brain_loader/tool_params.h"
#include "cli/commands/serving.h"
#include "cli/dispatch.h"
#include "cli/text_routines.h"
#include "db/database.h"
#include "intent_signal/intent_signal.h"
#include "parameter_engine/engine.h"
#include "parameter_engine/parameter_rule.h"
#include "project/output.h"
#include "util/env.h"
#include "util/json_instances.h"
#include "util/sql_words.h"
#include "util/text.h"

namespace orv::cli::cmd {

namespace {

using json = nlohmann::json;
using project::print_text;

constexpr std::string_view kRefusal =
    "`brain` refused: stdout is not a TTY (typical of agent/CI pipes). Run `./qo \"\u2026\"` or `./orv-core "
    "brain \u2026` in an interactive terminal, or use `./orv-core call <server> <tool> '{}'` from scripts. To "
    "force (may hang): ORV_ALLOW_HEADLESS_BRAIN=1";

constexpr std::string_view kConversationPrefix = "conversation ";

constexpr std::string_view kIntentTip = "💡 **Tip**: Check available intents with: orv-core intent list\n";

// Standard output is a terminal, or the caller vouches for a reader: the
// switch set to exactly "1" (not the usual on-words: a stray "true" left in
// an agent's environment must not let a run hang), or an agent's marker.
bool someone_reads() {
  if (::isatty(STDOUT_FILENO) == 1) return true;
  if (env::get("ORV_ALLOW_HEADLESS_BRAIN") == "1") return true;
  for (const char* marker : {"CLAUDE", "CLAUDECODE", "ORV_INTERNAL"})
    if (env::get(marker)) return true;
  return false;
}

Result<std::string> dumped(const json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const std::exception& e) {
    return fail(Error(e.what()));
  }
}

// A secret argument's stored default shows as "***", like the arguments.
std::string generator_form(const std::string& field, const parameter_engine::FieldGenerator& generator,
                           const json& schema) {
  const json* property = nullptr;
  if (schema.is_object()) {
    if (auto props = schema.find("properties"); props != schema.end() && props->is_object())
      if (auto p = props->find(field); p != props->end()) property = &*p;
  }
  const bool hidden = generator.kind == parameter_engine::FieldGenerator::Kind::Static &&
                      parameter_engine::is_secret_argument(field, property ? *property : json());
  return fmt::format("{}({})", parameter_engine::kind_name(generator.kind),
                     util::quoted(hidden ? std::string_view("***") : std::string_view(generator.text)));
}

std::string debug_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += util::quoted(names[i]);
  }
  return out + "]";
}

// One candidate's block: schema, generated arguments, rule, the call.
// Fails only on the schema read or a serialisation error.
Status test_candidate(brain_loader::BrainLoader& loader, const brain_loader::IntentMatch& candidate,
                      std::string_view query) {
  const std::string& server = candidate.server_name;
  const std::string& tool = candidate.tool_name;
  print_text(fmt::format("🔧 **Testing**: {}::{}\n", server, tool));
  auto schema = brain_loader::tool_schema_or_default(loader, server, tool);
  if (!schema) return fail(std::move(schema).error());
  auto schema_text = dumped(*schema, 2);
  if (!schema_text) return fail(std::move(schema_text).error());
  print_text(fmt::format("   📋 **Input Schema**:\n   {}\n\n", *schema_text));

  const auto started = std::chrono::steady_clock::now();
  auto generated = brain_loader::generate_tool_params(loader, server, tool, query);
  const double elapsed =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!generated) {
    print_text(fmt::format("   ❌ **Parameter Generation Failed**: {}\n\n", generated.error().chain()));
    return {};
  }
  const json shown = parameter_engine::redact_secrets(generated->params, *schema);
  auto pretty = dumped(shown, 2);
  if (!pretty) return fail(std::move(pretty).error());
  auto compact = dumped(shown, -1);
  if (!compact) return fail(std::move(compact).error());

  print_text(fmt::format("   🔧 **Parameter Generation**:\n      Rule Used: {}\n      Generated: {}\n"
                         "      Time: {:.2f}ms\n\n",
                         generated->used_rule ? "✅ Yes" : "❌ No (schema fallback)", *pretty, elapsed));
  if (generated->rule) {
    const auto& rule = *generated->rule;
    std::string block = fmt::format("   📋 **Rule Details**:\n      Required Fields: {}\n      Field Generators: {}\n",
                                    debug_list(rule.required_fields), rule.field_generators.size());
    for (const auto& [field, generator] : rule.field_generators)
      block += fmt::format("         - {}: {}\n", field, generator_form(field, generator, *schema));
    print_text(block + "\n");
  }
  print_text(fmt::format("   📊 **Would Execute**:\n      Server: {}\n      Tool: {}\n      Parameters: {}\n\n"
                         "   💡 **Direct Call Syntax**:\n      orv-core call {} {} {}\n\n",
                         server, tool, *pretty, brain_loader::shell_word(server),
                         brain_loader::shell_word(tool), brain_loader::single_quoted(*compact)));
  return {};
}

// `--test-params`: which tools the sentence's intents point at and what
// each would be given; nothing runs and no mapping changes.
Status parameter_test(std::string_view query, DispatchContext& context) {
  auto loader = brain_loader::BrainLoader::new_(context.core_db, context.root.path, context.pool);
  print_text(fmt::format("🔍 **PARAMETER TEST MODE**\n\n📋 **Query**: \"{}\"\n\n", query));

  auto candidates = loader->handle_intent_command(query, /*read_only=*/true);
  if (!candidates) {
    print_text(fmt::format("❌ **Intent Analysis Failed**: {}\n\n{}", candidates.error().chain(), kIntentTip));
    return {};
  }
  if (candidates->empty()) {
    print_text(fmt::format("❌ **No Intent Found** for query: \"{}\"\n{}", query, kIntentTip));
    return {};
  }

  auto mappings = brain_loader::list_intent_mappings(*context.core_db);
  if (!mappings) return fail(std::move(mappings).error());
  std::string found = "📋 **Intent Mappings Found**:\n";
  for (const auto& candidate : *candidates) {
    const brain_loader::IntentMappingRow* mapping = nullptr;
    for (const auto& row : *mappings) {
      if (row.server_name == candidate.server_name && row.tool_name == candidate.tool_name) {
        mapping = &row;
        break;
      }
    }
    found += mapping ? fmt::format("   ✅ {} → {}::{} (priority: {})\n", mapping->keyword, mapping->server_name,
                                   mapping->tool_name, mapping->priority)
                     : fmt::format("   ✅ {}::{} (no keyword mapping found)\n", candidate.server_name,
                                   candidate.tool_name);
  }
  print_text(found + "\n");

  for (const auto& candidate : *candidates)
    if (auto tested = test_candidate(*loader, candidate, query); !tested) return tested;

  print_text(fmt::format("💡 **To execute**: Remove --test-params flag\n💡 **Example**: orv-core brain \"{}\"\n",
                         query));
  return {};
}

}  // namespace

orv::Status handle(const Brain& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  const std::string& query = command.query;
  if (command.test_params) return parameter_test(query, context);

  if (!someone_reads()) return fail(std::string(kRefusal));

  if (query.starts_with(kConversationPrefix))
    return fail("conversation queries are not available in this build");

  if (util::is_sql_statement(query)) return brain_loader::execute_sql(*context.core_db, query);

  if (env::get("DEBUG"))
    project::print_error_text(fmt::format("🔍 **DEBUG**: Routing query to execute_kvara_kernel: '{}'\n", query));

  const std::optional<std::string> scope = non_empty(env::get("ORV_BRAIN_MEMORY_ACTIVE_SCOPE"));
  Status run = brain_loader::run_cli_query(scope, query, context.core_db, command.clean);

  // The signal log only enriches later reports: its failure changes nothing.
  const std::string window = intent_signal::extract_scan_window(query);
  if (!window.empty())
    (void)brain_loader::log_signal(*context.core_db, run ? "manual_success" : "manual_error", window, query);
  return run;
}

}  // namespace orv::cli::cmd
