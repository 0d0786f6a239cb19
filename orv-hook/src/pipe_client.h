// The hook's side of the daemon's channel: the project's state folder, and
// one request line out and one reply line back over a fresh connection to
// the daemon's Unix socket (the same path rule the daemon binds by, from
// the channel layer).
//
// Every wait is bounded: the connect never waits for a busy listener, and
// the reply has the caller's limit. Nothing is retried here.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace orv::hook {

// Why an exchange failed. `text` is what callers show and log: for a
// system error "<system message> (os error N)", else the parser's or the
// reader's description.
struct PipeError {
  std::string text;
  int os_code = 0;         // the errno of a system error; 0 for others
  bool timed_out = false;  // the reply did not come within the limit
};

// The project folder, by the rule orv-core settles its runs with
// (channel/root_rule.h), so that a hook started anywhere below a project
// reaches the daemon of the folder whose databases the commands open. The
// error text of the working-folder look-up when the rule falls back to that
// folder and it cannot be read.
std::expected<std::filesystem::path, std::string> project_root();

// Creates the state folder `state` and its missing parents as
// make_private_dirs does; a `.orv` folder made here, new, gets the ignore
// file that keeps what it holds out of the project's commits. False when
// `state` is still not a folder afterwards.
bool make_state_folder(const std::filesystem::path& state);

// `folder`/.orv when an entry of that name exists (a link counts when its
// target does), else `folder`/.qo when one exists, else `folder`/.orv.
// Looks only; creates nothing.
std::filesystem::path orv_dir(const std::filesystem::path& folder);

// An open, non-blocking connection to the daemon listening for
// `socket_path`, owned by the caller (close it); or the system error of the
// connect, at once, also when the listener's backlog is full.
std::expected<int, PipeError> pipe_connect(const std::filesystem::path& socket_path);

// Sends `request` as one compact JSON line and returns the JSON value of
// the first reply line (white space at both ends removed). Fails on connect,
// write and read errors, a reply that is not UTF-8, a reply line that is
// empty or holds more than one JSON value, and when no whole line came
// within `read_limit_secs` seconds.
std::expected<nlohmann::json, PipeError> pipe_exchange(const std::filesystem::path& socket_path,
                                                       const nlohmann::json& request,
                                                       unsigned read_limit_secs);

// The degraded-record reason of a failed exchange, by its error code:
// "no-socket" (ENOENT, ENOTDIR), "conn-refused" (ECONNREFUSED), "timeout"
// (the reply limit, EAGAIN, ETIMEDOUT), "conn-dropped" (EPIPE, ECONNRESET),
// else "daemon-error".
std::string failure_reason(const PipeError& error);

}  // namespace orv::hook
