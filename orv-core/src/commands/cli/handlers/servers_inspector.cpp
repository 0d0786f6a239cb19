// Handlers of the inspector verbs: inspect, inspector-start,
// inspector-restart and inspector-cleanup (inspector_launch/,
// cli/servers/inspector.h). The configuration each builds is removed when
// the verb ends.
#include <fmt/format.h>

#include "cli/commands/inspector.h"
#include "cli/dispatch.h"
#include "cli/servers/inspector.h"
#include "db/database.h"
#include "inspector_launch/config.h"
#include "inspector_launch/visual.h"
#include "project/output.h"
#include "project/project_root.h"

namespace orv::cli::cmd {
namespace {

orv::Status no_database() { return fail("the core database is not open"); }

// The inspector runs from the install; what it leaves behind is the project's.
inspector_launch::InspectorHome home_of(const DispatchContext& context) {
  return {project::resolve_install_root(), context.root.path / ".orv"};
}

}  // namespace

orv::Status handle(const Inspect& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  return servers::inspect(*context.core_db, command.name, command.mode, home_of(context));
}

orv::Status handle(const InspectorStart& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  auto config = inspector_launch::config_from_database(*context.core_db);
  if (!config) return fail(config.error());
  const auto home = home_of(context);
  if (command.port) return inspector_launch::start_for_server(*config, command.name, command.port, home);
  inspector_launch::cleanup(home);
  auto port = inspector_launch::free_port();
  if (!port) return fail(port.error());
  project::print_line(fmt::format("\U0001f50d Found available port: {}", *port));
  return inspector_launch::start_for_server(*config, command.name, *port, home);
}

orv::Status handle(const InspectorRestart& command, DispatchContext& context) {
  if (!context.core_db) return no_database();
  auto config = inspector_launch::config_from_database(*context.core_db);
  if (!config) return fail(config.error());
  return inspector_launch::restart(*config, command.name, home_of(context));
}

orv::Status handle(const InspectorCleanup&, DispatchContext& context) {
  inspector_launch::cleanup(home_of(context));
  return {};
}

}  // namespace orv::cli::cmd
