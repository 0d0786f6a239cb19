// Handler of `intent-signal`: the keyword router's view of a prompt or of a
// file of prompts.
#include "cli/commands/reports.h"
#include "cli/dispatch.h"
#include "db/database.h"
#include "intent_probe/probe.h"

namespace orv::cli::cmd {

orv::Status handle(const IntentSignal& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  return intent_probe::run(*context.core_db, command.prompt, command.file, command.json);
}

}  // namespace orv::cli::cmd
