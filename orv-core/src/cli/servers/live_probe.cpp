// The basic inspector probe of a registered server, through the inspector
// launcher's configuration and probe runs.
#include "cli/servers/live_probe.h"

#include <fmt/format.h>

#include <utility>

#include "inspector_launch/config.h"
#include "inspector_launch/probe.h"
#include "project/output.h"

namespace orv::cli::servers {

std::string probe_method_line(const ProbeMethodResult& result) {
  return fmt::format("  {} {} ({}ms)", result.success ? "\u2705" : "\u274C", result.method,
                     result.response_time_ms);
}

namespace {

// Turns the launcher's report into this module's own result type. A method that failed stays in
// the list with success false; only a probe that gave no report is an error.
Result<std::vector<ProbeMethodResult>> probe_with(const inspector_launch::InspectorConfig& config,
                                                  std::string_view name) {
  auto report = inspector_launch::probe_server(config.path(), name, "basic");
  if (!report) return fail(std::move(report).error());
  std::vector<ProbeMethodResult> results;
  // The report is local to this call, so the method names can be moved out of it.
  for (auto& r : report->results)
    results.push_back({std::move(r.method), r.success, r.response_time_ms});
  return results;
}

}  // namespace

Result<std::vector<ProbeMethodResult>> run_basic_probe(db::Database& db, std::string_view name) {
  auto config = inspector_launch::config_from_database(db);
  if (!config) return fail(std::move(config).error());
  return probe_with(*config, name);
}

// Builds the configuration itself instead of calling run_basic_probe, which returns both kinds of
// failure alike. Here a configuration error goes back to the caller, while a probe that could not
// run becomes a printed line and the call still succeeds.
Status print_basic_probe(db::Database& db, std::string_view name) {
  auto config = inspector_launch::config_from_database(db);
  if (!config) return fail(std::move(config).error());
  auto results = probe_with(*config, name);
  if (!results) {
    project::print_line(fmt::format("  \u26A0\uFE0F  Test failed: {}", results.error().chain()));
    return {};
  }
  for (const auto& result : *results) project::print_line(probe_method_line(result));
  return {};
}

}  // namespace orv::cli::servers
