// The pieces of the local stack one at a time: the child verbs run on this
// executable (migrations, daemon ensure, worker start), the gateway and the
// two auxiliary web surfaces started detached with Node.js and recorded in
// `.orv/run/*.pid`, their health probes, and the stop of each piece. The
// `service` commands and the stack pass compose them. Every routine blocks,
// keeps nothing between calls and writes its own "[service] " lines to
// standard output.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/spawn.h"
#include "util/error.h"

namespace orv::service {

// Variables added to the environment of every child a routine starts (not
// to this process's own), applied in order over it. A removal (no value)
// reaches only the waited child verbs; the detached gateway and surfaces
// take the additions.
using ExtraEnv = std::vector<process::EnvChange>;

struct AuxSurface {
  std::filesystem::path script;
  std::filesystem::path pid_file;
  std::filesystem::path log_file;
  std::string label;        // in messages: "brain console"
  std::string name;         // selector: "brain-console"
  std::string port_env;     // BRAIN_PORT
  std::string health_path;  // "/api/brain/overview"
  std::string marker;       // must occur in the health answer
  std::uint16_t port = 0;
};

// The brain console and orv One, in that order, their paths under `root`
// and their ports read from the environment now.
std::vector<AuxSurface> aux_surfaces(const std::filesystem::path& root);

// The variable's value, trimmed, as a decimal u16; `fallback` when unset or
// anything else.
std::uint16_t port_from_env(std::string_view name, std::uint16_t fallback);

// The pid a pid file holds (blanks around allowed); nothing for a missing,
// unreadable or unparsable file.
std::optional<std::int32_t> read_pid_file(const std::filesystem::path& path);

// GET http://127.0.0.1:{port}{path} within `limit`: the body of a 2xx
// answer, else nothing.
std::optional<std::string> probe_health(std::uint16_t port, std::string_view path,
                                        std::chrono::milliseconds limit);

// "/simple" until `.orv/workspace/.gateway_opened` exists, then "/".
std::string gateway_open_path(const std::filesystem::path& root);
// Creates the marker (and its folder); failures are ignored.
void mark_gateway_opened(const std::filesystem::path& root);

// The child verbs, run on this executable in `root` with ORV_PROJECT_PATH
// set and `env` added, streams inherited, waited for. Each prints its own
// line first ("[service] applying pending migrations…", "[service] ensuring
// daemon…", "[service] starting worker…"). A child that cannot start is
// that error; a non-zero end is "migrate exited exit code: N", "daemon
// ensure exited …", "worker start exited …" ("signal: N" for a signal).
Status run_migrate(const std::filesystem::path& root, const ExtraEnv& env = {});
Status run_daemon_ensure(const std::filesystem::path& root, const ExtraEnv& env = {});
Status run_worker_start(const std::filesystem::path& root, const ExtraEnv& env = {});

// "[service] ❌ {step}: {error with its causes}" on standard output.
void print_step_failure(std::string_view step, const Error& error);

// Unless the gateway answers "/health" already: finds Node.js, starts
// `node [--disable-sigusr1] dist/index.js` in MCP-servers/orv-console
// detached (a session of its own), records `.orv/run/gateway.pid` and polls
// its health for up to 15 s; then opens the browser unless `no_browser`.
// Errors: no Node, the gateway not built, the log not openable, the spawn.
Status start_gateway(const std::filesystem::path& root, bool no_browser, const ExtraEnv& env = {});

// Starts every surface, or only the one whose `name` is `only`, each with
// its health polled for 5 s. Problems are printed, never returned.
void start_aux_surfaces(const std::filesystem::path& root, std::uint16_t gateway_web_port,
                        std::optional<std::string_view> only = std::nullopt, const ExtraEnv& env = {});

// Signals (TERM to the process group, at most 5 s, then KILL) only a pid
// that /proc shows running what was started there; any other pid file is
// removed with the "is not ours" line.
void stop_aux_surfaces(const std::filesystem::path& root, std::optional<std::string_view> only = std::nullopt);
void stop_gateway(const std::filesystem::path& root);
// "[service] stopping worker…", then the worker's verified stop.
void stop_worker(const std::filesystem::path& root);
// When `.orv/daemon.pid` holds a pid: the daemon's verified stop (it
// checkpoints), then "[service] daemon stopped".
void stop_daemon(const std::filesystem::path& root);

}  // namespace orv::service
