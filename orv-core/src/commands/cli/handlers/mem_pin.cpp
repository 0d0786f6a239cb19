// Handler of `mem pin`, served before the core database opens: the pin of
// one chunk id. Its other forms (--text, --import-curated, --list, none at
// all) are not part of this build.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/pin.h"
#include "cli/not_available.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Pin& command, DispatchContext& context) {
  if (!command.chunk_id || command.text || command.import_curated || command.list)
    return fail(not_available("mem pin"));
  return mem::pin(context.memory_db, *command.chunk_id, command.json, std::cout);
}

}  // namespace orv::cli::cmd
