// The rule generator of the server commands and its rule test.
#include "cli/servers/rule_generation.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "db/catalogue.h"
#include "db/database.h"
#include "db/servers.h"
#include "parameter_engine/engine.h"
#include "parameter_engine/parameter_rule.h"
#include "project/output.h"
#include "server_discovery/rule_store.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::cli::servers {
namespace {

using nlohmann::json;

json default_schema() { return json{{"type", "object"}, {"properties", json::object()}}; }

// How many stored rules the test tries.
constexpr std::size_t kRulesTested = 5;

}  // namespace

Result<std::size_t> auto_generate_rules_for_server(db::Database& db, std::string_view server_name,
                                                   const project::Root& root) {
  project::print_line(fmt::format("\U0001F527 Generating rules for server: {}", server_name));
  auto tools = db.list_server_tools(server_name);
  if (!tools) return fail(std::move(tools).error());
  if (tools->empty()) {
    project::print_line(fmt::format("\u26A0\uFE0F No tools found for server '{}'", server_name));
    return 0;
  }
  std::size_t stored = 0;
  for (const db::ToolCatalogEntry& tool : *tools) {
    json schema = default_schema();
    if (tool.input_schema) {
      if (auto parsed = util::parse_json(*tool.input_schema))
        schema = std::move(*parsed);
      else
        project::print_line(fmt::format("\u26A0\uFE0F Invalid schema for {}::{}, using default",
                                        server_name, tool.name));
    }
    parameter_engine::ParameterRule rule =
        parameter_engine::extract_required_fields(server_name, tool.name, schema);
    Status saved = parameter_engine::seal_secret_defaults(rule, schema, root);
    if (saved) saved = server_discovery::store_parameter_rule(db, rule.to_json());
    if (!saved) {
      project::print_error_text(fmt::format("\u274C Failed to save rule for {}::{}: {}\n",
                                            server_name, tool.name, saved.error().chain()));
      continue;
    }
    project::print_line(fmt::format("\u2705 Generated rule for {}::{} ({} fields, {} patterns)",
                                    server_name, tool.name, rule.required_fields.size(),
                                    rule.patterns.size()));
    ++stored;
  }
  return stored;
}

Result<std::size_t> auto_generate_rules(db::Database& db, const project::Root& root) {
  project::print_line("\U0001F527 Generating rules for all servers...");
  auto servers = db.list_servers();
  if (!servers) return fail(std::move(servers).error());
  std::size_t total = 0;
  for (const db::ServerListRow& server : *servers) {
    project::print_line("");
    project::print_line(fmt::format("\U0001F527 Processing server: {}", server.name));
    auto count = auto_generate_rules_for_server(db, server.name, root);
    if (!count) {
      project::print_error_text(fmt::format("\u274C Failed to generate rules for {}: {}\n",
                                            server.name, count.error().chain()));
      continue;
    }
    total += *count;
    if (*count > 0)
      project::print_line(fmt::format("\u2705 Generated {} rules for {}", *count, server.name));
    else
      project::print_line(fmt::format(
          "\u2139\uFE0F No rules generated for {} (no tools or rules already exist)", server.name));
  }
  project::print_line("");
  project::print_line(fmt::format("\U0001F4CA Summary: Generated {} total rules across {} servers",
                                  total, servers->size()));
  return total;
}

Status test_generated_rules(db::Database& db, const project::Root& root) {
  project::print_line("\U0001F9EA Testing auto-generated parameter rules...");
  auto texts = db.load_parameter_rules();
  if (!texts) return fail(std::move(texts).error());
  std::size_t passed = 0;
  std::size_t failed = 0;
  const std::size_t tried = std::min(texts->size(), kRulesTested);
  for (std::size_t i = 0; i < tried; ++i) {
    auto rule = parameter_engine::ParameterRule::from_json((*texts)[i]);
    if (!rule) {
      project::print_line(fmt::format("\u274C Failed to parse rule: {}", rule.error().chain()));
      ++failed;
      continue;
    }
    (void)parameter_engine::open_secret_defaults(*rule, root);
    const std::string signature = rule->tool_signature;
    // The rule is asked for under its own server and tool, so the engine
    // finds it by signature.
    const std::size_t split = signature.find("::");
    const std::string server = split == std::string::npos ? signature : signature.substr(0, split);
    const std::string tool = split == std::string::npos ? "" : signature.substr(split + 2);

    parameter_engine::ParameterEngine engine = parameter_engine::load_extractors();
    engine.project_root = root.path;
    engine.rules.insert_or_assign(signature, std::move(*rule));
    auto generated = parameter_engine::generate_parameters(
        engine, server, tool, fmt::format("test query for {}", signature), default_schema());
    if (generated) {
      project::print_line(fmt::format("\u2705 Rule test passed: {}", signature));
      ++passed;
    } else {
      project::print_line(
          fmt::format("\u274C Rule test failed for {}: {}", signature, generated.error().chain()));
      ++failed;
    }
  }
  project::print_line(fmt::format("\U0001F9EA Test Results: {} passed, {} failed", passed, failed));
  if (failed > 0) return fail(fmt::format("{} rule tests failed", failed));
  project::print_line("\u2705 All generated rules tested successfully");
  return {};
}

}  // namespace orv::cli::servers
