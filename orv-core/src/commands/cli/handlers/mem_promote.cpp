// Handlers of `mem promote`, `mem promote-micro` and `mem compact`: the
// retired MEMORY.md passes. Each refuses before memory.db is opened unless
// the retirement switch allows it, then runs its pass with memory.db so the
// workspace is re-indexed after a write.
#include "cli/commands/mem.h"

#include <string_view>

#include "cli/dispatch.h"
#include "db/database.h"
#include "memory_flush/compact.h"
#include "memory_flush/promote_micro.h"
#include "memory_flush/promote_weekly.h"
#include "memory_flush/promotion_steps.h"
#include "util/text.h"

namespace orv::cli::cmd {
namespace {

template <class Pass>
Status run_retired(std::string_view command, DispatchContext& context, Pass pass) {
  if (!memory_flush::allow_retired_promote()) return fail(memory_flush::retired_message(command));
  auto db = db::Database::new_memory(util::path_text(context.memory_db));
  if (!db) return fail(db.error());
  return pass(db->get());
}

}  // namespace

orv::Status handle(const mem_cmd::Promote&, DispatchContext& context) {
  return run_retired("mem promote", context, memory_flush::promote_weekly);
}

orv::Status handle(const mem_cmd::PromoteMicro&, DispatchContext& context) {
  return run_retired("mem promote-micro", context, memory_flush::promote_micro);
}

orv::Status handle(const mem_cmd::Compact&, DispatchContext& context) {
  return run_retired("mem compact", context, memory_flush::compact);
}

}  // namespace orv::cli::cmd
