// Handler of `mem`: the chosen sub-command's own handler when this build has
// one (an overload of `handle` declared in cli/commands/mem.h), else the
// "not available" answer naming the whole path.
#include "cli/commands/mem.h"

#include <string>

#include "cli/dispatch.h"
#include "cli/not_available.h"

namespace orv::cli::cmd {

orv::Status handle(const Mem& command, DispatchContext& context) {
  return command.command.visit([&](const auto& sub) -> Status {
    if constexpr (requires { handle(sub, context); })
      return handle(sub, context);
    else
      return fail(not_available("mem " + mem_path(command)));
  });
}

}  // namespace orv::cli::cmd
