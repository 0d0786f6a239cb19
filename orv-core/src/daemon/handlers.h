// The handler commands of the daemon: sixteen of its commands are answered
// by one synchronous handler each, which builds the whole reply value
// ({"data":...,"ok":true}, {"error":...,"ok":false}, or keys of its own
// beside "ok"); the dispatcher sends it unchanged.
//
// A handler never fails towards the dispatcher and keeps nothing between
// calls. It runs on its connection's own thread, so it may block on database
// locks and files without holding up other connections. Handlers of
// different connections run at the same time and share DaemonState.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>
#include <variant>

#include "daemon/daemon_state.h"
#include "util/error.h"

namespace orv::daemon {

// The three shapes of a handler: it reads the request and the state, the
// state alone (the request, payload included, is not looked at), or only the
// project root folder.
using RequestHandler = nlohmann::json (*)(const nlohmann::json& request, DaemonState& state);
using StateHandler = nlohmann::json (*)(DaemonState& state);
using FolderHandler = nlohmann::json (*)(const std::filesystem::path& root);
// Empty while the command's handler is not part of this build.
using Handler = std::variant<std::monostate, RequestHandler, StateHandler, FolderHandler>;

struct HandlerCommand {
  std::string_view name;
  Handler handler;
};

// The sixteen handler commands, as the dispatcher compares them (case
// matters).
std::span<const HandlerCommand> handler_commands();

// The handler command named `cmd`, or null.
const HandlerCommand* find_handler_command(std::string_view cmd);

// Runs a handler command to completion and returns its reply. A command
// whose handler is not in this build answers
// {"error":"<cmd> is not available in this build","ok":false}; an exception
// escaping the handler answers {"error":"task panic: <what>","ok":false}
// and is logged, and the daemon goes on.
nlohmann::json run_handler_blocking(const HandlerCommand& command, const nlohmann::json& request,
                                    DaemonState& state);

// The reply of a command that this build does not have yet.
nlohmann::json not_available_reply(std::string_view cmd);

// The reply and log line of a panic inside a command: "task panic: {}".
nlohmann::json panic_reply(std::string_view cmd, std::string_view what);

// --- The profile refresh after a pin -------------------------------------
// After a pin, unpin or move, the person's profile is reflected again, at
// most once a minute, on a detached thread, so the handler that asked has
// answered long before.

// The reflection itself: runs on the memory.db writer and gives the number
// of facts it produced.
using ProfileReflection =
    std::function<Result<std::size_t>(const std::shared_ptr<db::Database>& writer)>;

// At most one claim per 60 seconds of wall-clock time (whole seconds since
// the epoch); the first claim always succeeds. Two claims that race past
// the test may both succeed, which is harmless.
class RefreshGate {
 public:
  bool claim(std::int64_t now_secs);

 private:
  std::atomic<std::int64_t> last_{0};
};
// The process's gate (its time is lost at exit).
RefreshGate& profile_refresh_gate();

// False only when ORV_REFLECTION_ENABLED is exactly "0", "no", "off" or
// "false" (lower case).
bool profile_refresh_enabled();

// When enabled and the gate allows, starts `reflect` on the state's writer
// on a detached thread and returns true at once; with DEBUG set the thread
// writes "[reflection] regenerated after a pin: {} fact(s)" or
// "[reflection] post-pin regen skipped: {}". A thread that cannot be
// started is given up silently.
bool refresh_profile_after_pin(DaemonState& state, ProfileReflection reflect,
                               RefreshGate& gate = profile_refresh_gate());

}  // namespace orv::daemon
