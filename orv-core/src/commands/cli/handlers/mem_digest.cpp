// Handler of `mem digest`: the weekly digest of the project's memory.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/digest.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Digest& command, DispatchContext& context) {
  mem::DigestRequest request;
  request.week = command.week;
  request.dry_run = command.dry_run;
  request.force = command.force;
  request.json = command.json;
  if (command.date) request.date = *command.date;
  return mem::digest(context.root.path, request, std::cout);
}

}  // namespace orv::cli::cmd
