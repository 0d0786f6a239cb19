// The handler command table and the frame that runs a handler; see
// handlers.h.
#include "daemon/handlers.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "daemon/line_protocol.h"
#include "daemon/status.h"
#include "util/env.h"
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

bool RefreshGate::claim(std::int64_t now_secs) {
  if (now_secs - last_.load() < 60) return false;
  last_.store(now_secs);
  return true;
}

RefreshGate& profile_refresh_gate() {
  static RefreshGate gate;
  return gate;
}

bool profile_refresh_enabled() {
  auto v = env::get("ORV_REFLECTION_ENABLED");
  return !(v && (*v == "0" || *v == "no" || *v == "off" || *v == "false"));
}

bool refresh_profile_after_pin(DaemonState& state, ProfileReflection reflect, RefreshGate& gate) {
  if (!profile_refresh_enabled()) return false;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  if (!gate.claim(now)) return false;
  try {
    std::thread([writer = state.memory_db, reflect = std::move(reflect)] {
      Result<std::size_t> facts = fail("no reflection");
      try {
        facts = reflect(writer);
      } catch (...) {
        facts = fail(util::exception_message(std::current_exception()));
      }
      if (!debug_enabled()) return;
      std::string line;
      if (facts && *facts > 0)
        line = fmt::format("[reflection] regenerated after a pin: {} fact(s)\n", *facts);
      if (!facts)
        line = fmt::format("[reflection] post-pin regen skipped: {}\n", facts.error().chain());
      (void)!::write(STDERR_FILENO, line.data(), line.size());
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace orv::daemon
