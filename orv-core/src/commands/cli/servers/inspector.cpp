// The `inspect` verb; see inspector.h.
#include "cli/servers/inspector.h"

#include <fmt/format.h>

#include "cli/servers/live_probe.h"
#include "db/database.h"
#include "db/servers.h"
#include "inspector_launch/config.h"
#include "project/output.h"

namespace orv::cli::servers {

// Confirms that the name is registered, builds the inspector configuration from the database, and
// passes it to the visual launcher or to the printed basic probe.
Status inspect(db::Database& db, std::string_view name, std::string_view mode,
               const inspector_launch::InspectorHome& home) {
  auto row = db.get_server(name);
  if (!row) return fail(row.error());
  if (!*row) return fail(fmt::format("Server not found: {}", name));
  auto config = inspector_launch::config_from_database(db);
  if (!config) return fail(config.error());
  if (mode == "ui") {
    project::print_line(fmt::format("\U0001f50d Launching visual inspector for: {}", name));
    return inspector_launch::start_for_server(*config, name, std::nullopt, home);
  }
  // Nothing of the probe's outcome reaches the return value; this mode succeeds once the
  // configuration could be built.
  if (mode == "cli") {
    project::print_line(fmt::format("\U0001f50d Launching CLI inspector for: {}", name));
    print_basic_probe(*config, name);
    return {};
  }
  // Reached for an empty mode as well, since both comparisons need the exact text.
  return fail(fmt::format("Unknown inspector mode: {}", mode));
}

}  // namespace orv::cli::servers
