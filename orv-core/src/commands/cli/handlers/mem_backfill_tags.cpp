// Handler of `mem backfill-tags`: chunk tags from the leading "[TAG]".
#include <iostream>

#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/backfill.h"
#include "cli/mem/refs.h"
#include "db/database.h"
#include "util/text.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::BackfillTags& command, DispatchContext& context) {
  auto db = db::Database::new_memory(util::path_text(context.memory_db));
  if (!db) return fail(mem::memory_db_writable_error(db.error()));
  return mem::backfill_tags(**db, command.apply, std::cout);
}

}  // namespace orv::cli::cmd
