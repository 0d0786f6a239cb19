// The daemon socket client: how the short-lived orv-core processes talk to
// the daemon of their project. One connection per request: one request line
// out, one reply line back (line_protocol.h), then the connection closes.
//
// Blocking; every call opens and closes its own connection, so calls from
// several threads are independent. Both waits are bounded: connecting (a
// full backlog) and the reply each have a limit, 30 s unless the caller
// gives its own, and "flush" (which the hook allows 120 s) gets 150 s. The
// client logs nothing; every failure is returned.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::daemon_link::sock_client {

struct Limits {
  std::chrono::milliseconds connect{30000};
  std::chrono::milliseconds reply{30000};
};

// The limits a command gets when the caller gives none.
Limits default_limits(std::string_view cmd);

// <root>/.orv/daemon.sock of the run's project root
// (project::resolve_project_root), the folder whose databases this process
// opens. Never fails.
std::filesystem::path daemon_socket_path();

// Sends {"cmd":cmd,"payload":payload} and returns the reply's "data" (null
// when it has none). Errors: the system's connect error (no daemon), a
// write or read error, the parser's message for a reply that is not JSON
// (an empty one included), a reply's "error" text, or "unknown error" for a
// reply that is neither a success nor carries an error text.
Result<nlohmann::json> request(std::string_view cmd, const nlohmann::json& payload,
                               std::optional<Limits> limits = std::nullopt);

// The same with the hook's event text: {"cmd":cmd,"payload":{"hook_json":
// text}}, or {"cmd":cmd} for an empty text; returns "data" as compact JSON.
Result<std::string> request_raw(std::string_view cmd, std::string_view hook_text,
                                std::optional<Limits> limits = std::nullopt);

// One exchange at an explicit socket path: writes `line` whole and returns
// the reply line as read (up to its line feed). request() and request_raw()
// go through it.
Result<std::string> exchange(const std::filesystem::path& socket_path, std::string_view line,
                             const Limits& limits);

// The outcome of a reply line: "data" of a success, else the error above.
Result<nlohmann::json> read_reply(std::string_view line);

}  // namespace orv::daemon_link::sock_client
