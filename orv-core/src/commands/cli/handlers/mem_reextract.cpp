// Handler of `mem reextract`: the drain's watermark with --status; the
// drain itself is not part of this build.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/reextract.h"
#include "cli/not_available.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Reextract& command, DispatchContext& context) {
  if (!command.status) return fail(not_available("mem reextract"));
  return mem::reextract_status(context.root.path, std::cout);
}

}  // namespace orv::cli::cmd
