// Handler of `mem refs`: the references in memory matching an anchor.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/refs.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Refs& command, DispatchContext& context) {
  return mem::refs(context.memory_db, command.query, command.json, std::cout);
}

}  // namespace orv::cli::cmd
