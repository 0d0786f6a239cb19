// The `inspect` verb; see inspector.h.
#include "cli/servers/inspector.h"

#include <fmt/format.h>

#include "db/database.h"
#include "db/servers.h"
#include "inspector_launch/config.h"
#include "inspector_launch/probe.h"
#include "project/output.h"

namespace orv::cli::servers {
namespace {

// The basic probe a line per method, as `status --detailed` prints it.
void print_probe_lines(const inspector_launch::InspectorConfig& config, std::string_view name) {
  auto report = inspector_launch::probe_server(config.path(), name, "basic");
  if (!report) {
    // The failure is printed and not returned, so the caller cannot tell a failed probe from a
    // finished one.
    project::print_line(fmt::format("  \u26a0\ufe0f  Test failed: {}", report.error().chain()));
    return;
  }
  for (const auto& r : report->results)
    project::print_line(fmt::format("  {} {} ({}ms)", r.success ? "\u2705" : "\u274c", r.method, r.response_time_ms));
}

}  // namespace

// Checks run in a fixed order: server, configuration, then mode. An unknown mode for an unknown
// server is therefore reported as a missing server.
Status inspect(db::Database& db, std::string_view name, std::string_view mode,
               const inspector_launch::InspectorHome& home) {
  auto row = db.get_server(name);
  if (!row) return fail(row.error());
  // The lookup has two layers: the outer result carries a database error, and an empty inner value
  // means that no such server is registered.
  if (!*row) return fail(fmt::format("Server not found: {}", name));
  auto config = inspector_launch::config_from_database(db);
  if (!config) return fail(config.error());
  if (mode == "ui") {
    project::print_line(fmt::format("\U0001f50d Launching visual inspector for: {}", name));
    // The launcher's own status becomes the result here, while "cli" mode below succeeds whatever
    // the probe printed.
    return inspector_launch::start_for_server(*config, name, std::nullopt, home);
  }
  if (mode == "cli") {
    project::print_line(fmt::format("\U0001f50d Launching CLI inspector for: {}", name));
    print_probe_lines(*config, name);
    return {};
  }
  return fail(fmt::format("Unknown inspector mode: {}", mode));
}

}  // namespace orv::cli::servers
