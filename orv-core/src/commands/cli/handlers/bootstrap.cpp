// Handler of `bootstrap`: seeds the named workspace folder, else the one the
// memory settings find.
#include <filesystem>

#include "cli/commands/server_memory.h"
#include "cli/dispatch.h"
#include "cli/mem/setup.h"
#include "workspace_loader/workspace_loader.h"

namespace orv::cli::cmd {

orv::Status handle(const Bootstrap& command, DispatchContext&) {
  const std::filesystem::path folder = command.workspace ? std::filesystem::path(*command.workspace)
                                                         : workspace_loader::workspace_dir();
  return mem::seed_templates(folder);
}

}  // namespace orv::cli::cmd
