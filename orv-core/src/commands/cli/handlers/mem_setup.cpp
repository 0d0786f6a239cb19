// Handler of `mem setup`: seeds a workspace folder, or writes the hook
// settings that connect Claude Code to this install.
#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/setup.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Setup& command, DispatchContext& context) {
  mem::SetupOptions options;
  options.global = command.global;
  options.vscode = command.vscode;
  if (command.workspace) options.workspace = std::filesystem::path(*command.workspace);
  return mem::setup(options, context.root.path);
}

}  // namespace orv::cli::cmd
