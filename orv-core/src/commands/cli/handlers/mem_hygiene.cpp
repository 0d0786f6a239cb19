// Handler of `mem hygiene`: the report of personal facts that do not stand
// alone.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "mem_hygiene/hygiene.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Hygiene& command, DispatchContext& context) {
  return mem_hygiene::run(context.memory_db,
                          {.json = command.json, .examples = command.examples, .by_scope = command.by_scope},
                          std::cout);
}

}  // namespace orv::cli::cmd
