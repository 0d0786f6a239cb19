// The handler command table and the frame that runs a handler; see
// handlers.h.
#include "daemon/handlers.h"

#include <unistd.h>

#include <array>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "daemon/line_protocol.h"
#include "daemon/status.h"
#include "util/exception_text.h"
#include "util/json_instances.h"

namespace orv::daemon {
namespace {

// Commands whose handler comes later keep their row, so that the name is
// known (and answers "not available") rather than unknown.
const std::array<HandlerCommand, 16> kHandlerCommands{{
    {"status", StateHandler{&handle_status}},
    {"context", {}},
    {"open_loops", {}},
    {"page_match", {}},
    {"memory_edit", {}},
    {"entity_page", {}},
    {"memory_render", {}},
    {"runtime_status", {}},
    {"interview_next", {}},
    {"interview_skip", {}},
    {"entities_ranked", {}},
    {"memory_pin_text", {}},
    {"interview_answer", {}},
    {"mem-brain-status", {}},
    {"mem-health-history", {}},
    {"interview_mark_answered", {}},
}};

}  // namespace

std::span<const HandlerCommand> handler_commands() { return kHandlerCommands; }

const HandlerCommand* find_handler_command(std::string_view cmd) {
  for (const auto& c : kHandlerCommands)
    if (c.name == cmd) return &c;
  return nullptr;
}

nlohmann::json not_available_reply(std::string_view cmd) {
  return failure_reply(fmt::format("{} is not available in this build", cmd));
}

nlohmann::json panic_reply(std::string_view cmd, std::string_view what) {
  std::string line = fmt::format("[qo daemon] task panic: `{}`: {}\n", cmd, what);
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  return failure_reply(fmt::format("task panic: {}", what));
}

nlohmann::json run_handler_blocking(const HandlerCommand& command, const nlohmann::json& request,
                                    DaemonState& state) {
  try {
    return std::visit(
        [&](const auto& fn) -> nlohmann::json {
          using Fn = std::decay_t<decltype(fn)>;
          if constexpr (std::is_same_v<Fn, RequestHandler>) {
            return fn(request, state);
          } else if constexpr (std::is_same_v<Fn, StateHandler>) {
            return fn(state);
          } else if constexpr (std::is_same_v<Fn, FolderHandler>) {
            return fn(state.root);
          } else {
            return not_available_reply(command.name);
          }
        },
        command.handler);
  } catch (...) {
    return panic_reply(command.name, util::exception_message(std::current_exception()));
  }
}

}  // namespace orv::daemon
