// The worker's start-up, serving and end; see run.h.
#include "cli/worker/run.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "cli/worker/background.h"
#include "cli/worker/context.h"
#include "cli/worker/dispatch.h"
#include "cli/worker/seeding.h"
#include "connection_pool/pool.h"
#include "daemon/lock.h"
#include "daemon/signals.h"
#include "db/core_path.h"
#include "db/database.h"
#include "process/children.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::worker {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDatabaseOpenSecs = 10;

void log_line(const std::string& line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

// Waits for SIGTERM or SIGINT; then the line, a checkpoint whose outcome
// does not matter, the MCP servers this worker started ended, and exit
// 143. worker.pid stays behind: the next start overwrites it.
void interrupt_task(std::shared_ptr<daemon::TerminationSignals> signals, db::DatabasePtr db) {
  signals->wait();
  log_line("[qo worker] SIGTERM \u2014 checkpointing WAL before exit\n");
  try {
    (void)db->wal_checkpoint();
  } catch (...) {
  }
  process::kill_process_tree();
  std::_Exit(143);
}

}  // namespace

Result<WorkerLock> acquire_lock(const fs::path& product_dir) {
  return daemon::acquire_role_lock(product_dir, "worker");
}

Result<line_server::Listener> bind_socket(Result<line_server::Listener> bound,
                                          const fs::path& sock_path) {
  if (!bound)
    return fail(Error(bound.error())
                    .context(fmt::format("failed to bind worker socket at {}",
                                         util::path_text(sock_path))));
  return std::move(*bound);
}

Status run(const fs::path& root) {
  // Before any thread starts: they may still use OpenSSL while the worker exits.
  util::init_crypto_without_exit_cleanup();
  auto lock = acquire_lock(root / ".orv");
  if (!lock) return fail(lock.error());
  // Caught from here on, so a stop asked for during start-up still ends
  // the worker by the interrupt task.
  auto signals = daemon::TerminationSignals::listen();

  const fs::path db_path = db::core_db_path(root);
  if (!util::is_valid_utf8(db_path.native())) return fail("Invalid database path");
  auto db = db::Database::new_with_timeout(db_path.native(), kDatabaseOpenSecs);
  if (!db) return fail(db.error());

  auto listener = bind_socket(line_server::Listener::bind(lock->socket_path()), lock->socket_path());
  if (!listener) return fail(listener.error());
  if (listener->endpoint() != listener->socket_path()) lock->set_endpoint(listener->endpoint());
  log_line(fmt::format("[qo worker] running at {}\n", util::path_text(lock->socket_path())));

  // The process-wide pool: the worker's own, as no other is built in this
  // process, and the one the brain loader and `evict` reach by default.
  auto pool = connection_pool::ConnectionPool::global(*db);
  auto ctx = std::make_shared<const WorkerContext>(WorkerContext{root, *db, pool});

  seed_default_schedules(**db);
  start_background_tasks(ctx);

  if (signals) {
    try {
      std::thread(interrupt_task, signals, *db).detach();
    } catch (const std::system_error&) {
      signals.reset();
    }
  }
  // Without an interrupt task the worker ends in order at once.
  if (!signals) listener->stop();
  line_server::accept_loop(*listener, worker_service(ctx));

  lock->release();
  process::kill_process_tree();
  return {};
}

}  // namespace orv::worker
