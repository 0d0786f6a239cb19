// Handler of `skill` and of its nested `skill console`: the chosen
// sub-command's own handler when this build has one (an overload of `handle`
// declared in cli/commands/skill.h), else the "not available" answer naming
// the whole path.
#include <string>
#include <type_traits>

#include "cli/commands/skill.h"
#include "cli/dispatch.h"
#include "cli/not_available.h"

namespace orv::cli::cmd {

orv::Status handle(const Skill& command, DispatchContext& context) {
  return command.command.visit([&](const auto& sub) -> Status {
    if constexpr (requires { handle(sub, context); })
      return handle(sub, context);
    else
      return fail(not_available("skill " + std::string(std::decay_t<decltype(sub)>::kName)));
  });
}

orv::Status handle(const skill_cmd::Console& command, DispatchContext& context) {
  return command.command.visit([&](const auto& sub) -> Status {
    if constexpr (requires { handle(sub, context); })
      return handle(sub, context);
    else
      return fail(
          not_available("skill console " + std::string(std::decay_t<decltype(sub)>::kName)));
  });
}

}  // namespace orv::cli::cmd
