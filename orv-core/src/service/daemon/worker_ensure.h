// Making sure the project's worker runs: a ping on `.orv/worker.sock` and,
// when nobody answers it, the worker launched in the background as a
// detached process of its own (`worker start --background`). Used by the
// daemon's start-up, its watchdog and routines that need the worker, and by
// the `worker ensure` and `daemon ensure` commands. Both calls block (the
// ping's read at most a bounded time) and share nothing between calls.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "util/error.h"

namespace orv::daemon {

// `<root>/.orv/worker.sock`.
std::filesystem::path worker_socket_path(const std::filesystem::path& root);

// One ping: `{"cmd":"ping"}` and a line feed, then one reply line, which is
// healthy when it holds `"pong"` with its quotes, over
// channel/line_exchange.h. A connect failure is "sock_connect: <reason>"
// (a full backlog that has no room within `read_limit`: "Resource
// temporarily unavailable"); a reply that is not there within `read_limit`
// fails, as does a reply line past 1 MiB and any other reply ("worker ping
// returned unexpected payload: <line, trimmed>").
Status worker_ping(const std::filesystem::path& root,
                   std::chrono::milliseconds read_limit = std::chrono::seconds(2));

// How the worker is launched; the default is this program.
struct WorkerLaunch {
  // The program run as the worker; this process's own executable when
  // unset.
  std::optional<std::filesystem::path> program;
  std::chrono::milliseconds ping_limit = std::chrono::seconds(2);
};

// Success when the worker answered the ping, or when a new worker process
// was started (in `root`, with ORV_WORKER_SOCKET_SEARCH=1, no standard
// input or output, standard error appended to `.orv/system.log`). Whether
// it comes up is left to the caller's next ping.
Status worker_ensure(const std::filesystem::path& root, const WorkerLaunch& launch = {});

// Whether a finished ping failed because the worker was busy rather than
// gone: its error text holds "os error 35", "Resource temporarily
// unavailable" or "would block". Nothing (a ping that did not finish) and a
// successful ping are false.
bool is_would_block(const std::optional<Status>& ping_outcome);

}  // namespace orv::daemon
