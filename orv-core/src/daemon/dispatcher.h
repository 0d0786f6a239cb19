// The daemon's command table: the brand-mode guard, then one of the 26
// commands by name, run in the way it needs, giving one reply value that
// the socket server writes.
//
// Every connection runs its own dispatch on its own thread; commands of
// different connections run at the same time. The prompt handler slot is
// process-wide and is set before the daemon serves.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/brand_refusal.h"
#include "daemon/daemon_state.h"

namespace orv::daemon {

// How long the prompt command may take before its PARTIAL reply is sent.
inline constexpr std::chrono::milliseconds kPromptOuterLimit{2800};

// How a command runs.
enum class Runs {
  in_place,       // a handler command, on the connection's thread
  awaited,        // an operation of the daemon awaited by the connection
  blocking_pool,  // a body that blocks for long (flushes, swaps, scans)
  immediate,      // answered at once
  prompt,         // the prompt hook, under the outer limit
};

struct CommandEntry {
  std::string_view name;
  Runs runs;
};

// The command named exactly `cmd` (byte for byte), or null. Names shorter
// than 5 or longer than 23 bytes are unknown without a comparison.
const CommandEntry* find_command(std::string_view cmd);

// The guard step of a dispatch: on a brand stack, brand_mode_refusal's answer (after
// the "[brand-guard] refused `<cmd>`: <reason>" line); else nothing.
std::optional<nlohmann::json> brand_refusal(std::string_view cmd, const nlohmann::json& request);

// Runs the command `cmd` of `request` and returns its reply: the command's
// own, "unknown command: <cmd>" for a name outside the table, and
// "<cmd> is not available in this build" for a command this build lacks.
// Call after brand_refusal.
nlohmann::json dispatch(const nlohmann::json& request, std::string_view cmd, const StatePtr& state);

// The "[daemon-slow] `<cmd>` took <ms>ms" line of a command that took a
// whole second or more (whole milliseconds, rounded down), else nothing.
std::optional<std::string> slow_command_line(std::string_view cmd,
                                             std::chrono::nanoseconds elapsed);

// The prompt hook: (request, state) to its complete reply. Unset, the
// prompt command is not available.
using PromptHandler = std::function<nlohmann::json(const nlohmann::json&, const StatePtr&)>;
void install_prompt_handler(PromptHandler handler);

// Runs `handler` under `limit`. Past it the handler is abandoned (it runs on
// and its result is dropped), "[hook-prompt] OUTER budget exceeded (…ms)"
// is logged and the PARTIAL reply with "recall_degraded":"handler-budget"
// is returned.
nlohmann::json run_prompt(const PromptHandler& handler, const nlohmann::json& request,
                          const StatePtr& state,
                          std::chrono::milliseconds limit = kPromptOuterLimit);

}  // namespace orv::daemon
