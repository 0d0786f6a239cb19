// Handler of `mem pin`, served before the core database opens: the listing
// of pins, the pin of one chunk id, or a new pinned fact (`--text`,
// `--import-curated`).
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/pin.h"
#include "memory_render/pins.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Pin& command, DispatchContext& context) {
  if (command.list) return memory_commands::list_pins(context.memory_db, command.json, std::cout);
  if (!command.chunk_id && !command.text && !command.import_curated)
    return fail("mem pin needs a chunk id, --text, --import-curated, or --list");
  if (command.chunk_id && !command.text && !command.import_curated)
    return mem::pin(context.memory_db, *command.chunk_id, command.json, std::cout);
  return mem::pin_with_render(context.memory_db, command.section, command.text, command.project,
                              command.import_curated, std::cout);
}

}  // namespace orv::cli::cmd
