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

#include <span>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "daemon/daemon_state.h"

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

}  // namespace orv::daemon
