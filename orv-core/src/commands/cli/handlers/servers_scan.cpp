// The `scan` verb.
#include "cli/commands/index.h"
#include "cli/dispatch.h"
#include "cli/servers/scan.h"

namespace orv::cli::cmd {

orv::Status handle(const Scan& command, DispatchContext&) {
  return servers::scan_github_repo(command.url, command.detailed, command.format);
}

}  // namespace orv::cli::cmd
