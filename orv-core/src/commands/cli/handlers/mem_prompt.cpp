// Handler of `mem prompt`: the prompt hook run in this process.
#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/prompt.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Prompt& command, DispatchContext& context) {
  return mem::prompt(context.memory_db, command.stdin, command.with_memories);
}

}  // namespace orv::cli::cmd
