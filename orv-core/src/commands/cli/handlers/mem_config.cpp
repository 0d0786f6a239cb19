// Handler of `mem config`: the settings memory runs with.
#include "cli/commands/mem.h"
#include "cli/dispatch.h"
#include "cli/mem/config.h"

namespace orv::cli::cmd {

orv::Status handle(const mem_cmd::Config&, DispatchContext& context) { return mem::config(context.memory_db); }

}  // namespace orv::cli::cmd
