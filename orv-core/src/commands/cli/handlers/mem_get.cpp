// Handler of `mem get`: memory read back by chunk id or path.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/get.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Get& command, DispatchContext& context) {
  return mem::get(context.memory_db, command.key, command.json, std::cout);
}

}  // namespace orv::cli::cmd
