// The basic inspector probe of a registered server, through the inspector
// launcher's configuration and probe runs.
#include "cli/servers/live_probe.h"

#include <fmt/format.h>

#include "inspector_launch/config.h"
#include "inspector_launch/probe.h"
#include "project/output.h"

namespace orv::cli::servers {

void print_basic_probe(const inspector_launch::InspectorConfig& config, std::string_view name) {
  auto report = inspector_launch::probe_server(config.path(), name, "basic");
  if (!report) {
    project::print_line(fmt::format("  \u26A0\uFE0F  Test failed: {}", report.error().chain()));
    return;
  }
  for (const auto& r : report->results)
    project::print_line(
        fmt::format("  {} {} ({}ms)", r.success ? "\u2705" : "\u274C", r.method, r.response_time_ms));
}

}  // namespace orv::cli::servers
