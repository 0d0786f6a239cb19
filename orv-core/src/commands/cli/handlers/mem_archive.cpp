// Handler of `mem archive`: moves daily memory logs older than 30 days into
// memory/archive/ (the pass prints its own summary line).
#include "cli/commands/mem.h"

#include "cli/dispatch.h"
#include "memory_flush/archive.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Archive&, DispatchContext&) {
  auto moved = memory_flush::archive_daily_logs();
  if (!moved) return fail(std::move(moved.error()));
  return {};
}

}  // namespace orv::cli::cmd
