// The worker process: `worker start` in the foreground. Holds the project's
// `.orv/worker.lock`, writes `.orv/worker.pid`, opens orv-core.db, serves
// `.orv/worker.sock`, seeds the default schedules and starts the
// background tasks, then serves until it ends.
#pragma once

#include <filesystem>

#include "line_server/line_server.h"
#include "daemon/lock.h"
#include "util/error.h"

namespace orv::worker {

// Runs the worker of `root` until it ends: success after an orderly end,
// else the first start-up error ("worker already running (lock held): …",
// the database's error, "failed to bind worker socket at …"). SIGTERM or
// SIGINT end the process itself with exit code 143.
Status run(const std::filesystem::path& root);

// The one-worker-per-project lock and the files that go with it: the
// daemon's kind of lock taken for the role "worker" (`worker.lock`,
// `worker.pid`, `worker.sock`).
using WorkerLock = daemon::RoleLock;

// Takes the lock in `product_dir` (`<root>/.orv`): makes the folder
// owner-only, locks `worker.lock` without waiting and writes the pid to
// `worker.pid` through a temporary file and a rename. A lock held by
// another process fails with "worker already running (lock held): " and
// the system's reason; a pid file that cannot be written frees the lock
// and fails with its error.
Result<WorkerLock> acquire_lock(const std::filesystem::path& product_dir);

// The listener, or the bind error with the context "failed to bind worker
// socket at {sock_path}".
Result<line_server::Listener> bind_socket(Result<line_server::Listener> bound,
                                          const std::filesystem::path& sock_path);

}  // namespace orv::worker
