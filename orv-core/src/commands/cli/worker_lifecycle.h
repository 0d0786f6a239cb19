// The `worker` lifecycle commands seen from outside the worker: starting a
// detached worker (`worker start --background`) and stopping the project's
// worker by its pid file (`worker stop`). Both block only briefly, keep
// nothing between calls and may run from any thread. The detached worker's
// standard error goes to `.orv/system.log` (system_log::open_system_log).
#pragma once

#include <filesystem>

#include "util/error.h"

namespace orv::cli {

// Creates `<root>/.orv`; when a worker already answers the connect on
// `.orv/worker.sock`, succeeds without starting anything. Else starts this
// program as `worker start` in `root` with ORV_WORKER_SOCKET_SEARCH=1,
// detached (standard input and output on /dev/null, standard error appended
// to the system log, a session of its own) and not waited for. Errors:
// "cannot find own binary", "failed to spawn worker" over their causes.
// Prints nothing.
Status worker_start_detached(const std::filesystem::path& root);

// Reads `.orv/worker.pid` ("worker.pid not found (worker not running?)",
// "invalid pid in worker.pid"); only while `.orv/worker.lock` is held and
// the pid is this program running `worker start` for `root` it sends
// SIGTERM, gives the worker 5 s, then kills its process tree, removes the
// pid file and prints "[worker] stopped pid N (and its children)" to
// standard error. Any other pid is the stale-pid-file error: nothing is
// signalled and the file stays.
Status worker_stop(const std::filesystem::path& root);

}  // namespace orv::cli
