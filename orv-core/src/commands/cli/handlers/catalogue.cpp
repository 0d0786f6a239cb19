// Handlers of the catalogue commands (version … recipe); so far `version`.
#include "cli/commands/catalogue.h"

#include <fmt/format.h>

#include "cli/dispatch.h"
#include "project/output.h"

namespace orv::cli::cmd {

orv::Status handle(const Version&, DispatchContext&) {
  project::print_line(fmt::format("{} v{}", "orv-core", ORV_VERSION));
  return {};
}

}  // namespace orv::cli::cmd
