// The daemon's command table: the brand-mode guard, then one request of the
// table by name, its step and its handler, giving one reply value that the
// socket server writes. Each request is one row; nothing else names it.
//
// Commands of different connections run at the same time: each on a thread
// of its own, except those that answer at once, which the socket server
// runs on its event loops (answers_at_once). The prompt handler slot is
// process-wide and is set before the daemon serves.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "daemon/brand_refusal.h"
#include "daemon/daemon_state.h"
#include "util/error.h"

namespace orv::daemon {

// How long the prompt command may take before its PARTIAL reply is sent.
inline constexpr std::chrono::milliseconds kPromptOuterLimit{2800};

// How a command runs (what its handler blocks on).
enum class Runs {
  in_place,       // a handler command, on the connection's thread
  awaited,        // an operation of the daemon awaited by the connection
  blocking_pool,  // a body that blocks for long (flushes, swaps, scans)
  immediate,      // answered at once
  prompt,         // the prompt hook, under the outer limit
};

// What the dispatcher does before a request's handler, such as checks of
// the payload: an answer of its own (a refusal, the result of an empty
// query) ends the request there; nothing lets the handler run.
using CommandStep = std::optional<nlohmann::json> (*)(const nlohmann::json& request);

// A request's body: its whole reply ({"data":...,"ok":true},
// {"error":...,"ok":false}, or keys of its own beside "ok"), sent unchanged;
// nothing while the body is not part of this build (a slot not filled).
using CommandHandler = std::optional<nlohmann::json> (*)(const nlohmann::json& request,
                                                         const StatePtr& state);

// A request's body that writes its reply line itself (line feed included):
// the bytes encoding its handler's reply would give, for the commands whose
// replies are big enough for building the value to cost more than the
// work. Nothing: as for a handler.
using CommandLine = std::optional<Result<std::string>> (*)(const nlohmann::json& request,
                                                          const StatePtr& state);

// What a brand stack lets a request do: run, never (it reads memory with no
// principal of its own), or only with a member or hub principal in its
// payload.
enum class BrandGuard { open, refused, member_principal };

// One daemon request. A null step is no step; a null handler is a request
// this build lacks: after its step, it answers
// {"error":"<cmd> is not available in this build","ok":false}.
struct CommandEntry {
  std::string_view name;
  Runs runs;
  CommandStep step;
  CommandHandler handler;
  BrandGuard brand = BrandGuard::open;
  // Its handler never waits (no lock held long, no I/O but the process's
  // own), so it may run on the socket's event loop.
  bool quick = false;
  // Where set, the socket server's way to the reply (dispatch_line); the
  // handler stays the way to the value.
  CommandLine line = nullptr;
};

// Every request, in table order.
std::span<const CommandEntry> commands();

// The command named exactly `cmd` (byte for byte), or null. Names shorter
// or longer than every name of the table are unknown without a comparison.
const CommandEntry* find_command(std::string_view cmd);

// Whether the request `cmd` is answered without waiting: a name outside the
// table, a row this build lacks (no step, no handler) and the quick rows.
// Only those run on the socket server's event loops.
bool answers_at_once(std::string_view cmd);

// The guard step of a dispatch: on a brand stack, brand_mode_refusal's answer (after
// the "[brand-guard] refused `<cmd>`: <reason>" line); else nothing.
std::optional<nlohmann::json> brand_refusal(std::string_view cmd, const nlohmann::json& request);

// Runs the command `cmd` of `request` and returns its reply: its step's
// answer or its handler's, "unknown command: <cmd>" for a name outside the
// table, "<cmd> is not available in this build" for a command this build
// lacks, and "task panic: <what>" (logged) for an exception out of either;
// the daemon goes on. Call after brand_refusal.
nlohmann::json dispatch(const nlohmann::json& request, std::string_view cmd, const StatePtr& state);

// dispatch's reply as its line (daemon_link::encode_reply), through the
// command's line writer where it has one.
Result<std::string> dispatch_line(const nlohmann::json& request, std::string_view cmd,
                                  const StatePtr& state);

// The "[daemon-slow] `<cmd>` took <ms>ms" line of a command that took a
// whole second or more (whole milliseconds, rounded down), else nothing.
std::optional<std::string> slow_command_line(std::string_view cmd,
                                             std::chrono::nanoseconds elapsed);

// The reply and log line of a panic inside a command: "task panic: {}".
nlohmann::json panic_reply(std::string_view cmd, std::string_view what);

// The prompt hook: (request, state) to its complete reply. Unset, the
// prompt command is not available.
using PromptHandler = std::function<nlohmann::json(const nlohmann::json&, const StatePtr&)>;
void install_prompt_handler(PromptHandler handler);

// Installs the prompt hook (prompt_hook::handle_prompt_hook) as the prompt
// handler, on a host of this daemon's state, blocking pool and worker start.
void install_prompt_hook();

// Runs `handler` under `limit`. Past it the handler is abandoned (it runs on
// and its result is dropped), "[hook-prompt] OUTER budget exceeded (…ms)"
// is logged and the PARTIAL reply with "recall_degraded":"handler-budget"
// is returned.
nlohmann::json run_prompt(const PromptHandler& handler, const nlohmann::json& request,
                          const StatePtr& state,
                          std::chrono::milliseconds limit = kPromptOuterLimit);

}  // namespace orv::daemon
