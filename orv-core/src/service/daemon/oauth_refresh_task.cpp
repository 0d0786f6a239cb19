// The OAuth refresh task over the daemon's task frame.
#include "daemon/oauth_refresh_task.h"

#include <fmt/format.h>

#include <cstdio>

#include "connection_health/ledger.h"
#include "connection_health/probe.h"
#include "db/database.h"
#include "oauth_handler/refresh.h"
#include "time_util/time_util.h"

namespace orv::daemon {

void oauth_refresh_pass(db::Database& database, std::int64_t now, oauth_handler::DigestState& digest,
                        std::chrono::steady_clock::time_point at) {
  // The sweep comes first because its report feeds both the ledger below and the closing digest.
  const oauth_handler::SweepReport report =
      oauth_handler::refresh_expiring_tokens(database, now, oauth_handler::kRenewalWindowSeconds);
  // Lifetimes are noted before the recompute, so that it already works on a ledger that holds
  // them.
  for (const oauth_handler::RenewedLifetime& renewed : report.lifetimes)
    connection_health::record_refreshed(database, renewed.server_id, renewed.seconds);
  if (auto recomputed = connection_health::recompute_all(database); !recomputed && db::debug_enabled())
    fmt::print(stderr, "[oauth-sweep] {}\n", recomputed.error().chain());
  // A second recompute is needed only if the probes may have changed something; with none probed
  // the first result stands.
  if (connection_health::probe_idle_connections(database) > 0) (void)connection_health::recompute_all(database);
  oauth_handler::report_pass(digest, report, at);
}

void oauth_refresh_task(const std::shared_ptr<db::Database>& database, const TaskClock& clock,
                        std::chrono::milliseconds period) {
  if (!database) {
    fmt::print(stderr, "[qo daemon] OAuth refresh task disabled (orv-core.db not open)\n");
    // Idle for good: the daemon waits on this task like on any other.
    while (clock.sleep_until(clock.now() + std::chrono::hours(24))) {
    }
    return;
  }
  // Lives as long as the task, so state carries over from pass to pass; inside the lambda it would
  // start empty each time.
  oauth_handler::DigestState digest;
  run_periodic({.period = period, .skip_first_tick = true, .panic_prefix = "[oauth-sweep]"},
               [&] {
                 // Token expiry is compared in wall-clock seconds, while the digest gets the task
                 // clock's monotonic instant, which system time changes do not move.
                 const auto now = static_cast<std::int64_t>(time_util::unix_now());
                 oauth_refresh_pass(*database, now, digest, clock.now());
               },
               clock);
}

}  // namespace orv::daemon
