// Handler of `service`: each sub-command handed to the local stack's
// routines, with the project root of the run.
#include "cli/commands/diagnostics.h"

#include <type_traits>

#include "cli/dispatch.h"
#include "service_control/service.h"

namespace orv::cli::cmd {

orv::Status handle(const Service& command, DispatchContext& context) {
  const std::filesystem::path& root = context.root.path;
  return command.command.visit([&](const auto& sub) -> orv::Status {
    using T = std::decay_t<decltype(sub)>;
    if constexpr (std::is_same_v<T, service_cmd::Start>)
      return sub.stack ? service::start_stack(root, *sub.stack, sub.no_browser) : service::start(root, sub.no_browser);
    else if constexpr (std::is_same_v<T, service_cmd::Stop>)
      return sub.stack ? service::stop_stack(root, *sub.stack) : service::stop(root);
    else if constexpr (std::is_same_v<T, service_cmd::Status>)
      return service::status(root);
    else if constexpr (std::is_same_v<T, service_cmd::Install>)
      return service::install(root);
    else if constexpr (std::is_same_v<T, service_cmd::Uninstall>)
      return service::uninstall(root);
    else if constexpr (std::is_same_v<T, service_cmd::StartAux>)
      return service::start_aux(root);
    else
      return service::stop_aux(root);
  });
}

}  // namespace orv::cli::cmd
