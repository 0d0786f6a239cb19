// Handler of `mem backfill-event-time`: valid_at from file names and dates.
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/backfill.h"
#include "cli/mem/memory_files.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::BackfillEventTime& command, DispatchContext& context) {
  return mem::backfill_event_time(context.memory_db, mem::workspace_root_from_config(),
                                  command.dry_run, command.force, std::cout);
}

}  // namespace orv::cli::cmd
