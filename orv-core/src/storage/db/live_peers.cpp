// Reading the other live sessions of agent_sessions.
#include "db/live_peers.h"

#include <fmt/format.h>

#include "db/database.h"
#include "sqlite/sqlite.h"

namespace orv::db {

// A failed prepare, bind or step fails the whole call, dropping rows already read; an unreadable
// column costs only its own row.
Result<std::vector<LivePeer>> Database::list_live_peer_sessions(std::string_view own_session_key,
                                                                std::uint64_t window_secs) {
  // A window of 900 gives "-900 seconds", which datetime('now', ?2) adds to the current UTC time.
  const std::string window = fmt::format("-{} seconds", window_secs);
  return with([&](Connection& c) -> Result<std::vector<LivePeer>> {
    // last_seen is compared as text, so the window holds only for values in datetime()'s own UTC
    // layout.
    auto statement = c.prepare(
        "SELECT session_key, host, COALESCE(cwd,''), COALESCE(touched,'[]'), last_seen "
        "FROM agent_sessions WHERE session_key <> ?1 AND last_seen >= datetime('now', ?2) "
        "ORDER BY last_seen DESC LIMIT 25");
    if (!statement) return fail(statement.error());
    if (auto bound = statement->bind_all(own_session_key, window); !bound)
      return fail(bound.error());
    std::vector<LivePeer> peers;
    for (;;) {
      auto more = statement->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      LivePeer peer;
      auto key = statement->read_text(0);
      auto host = statement->read_text(1);
      auto cwd = statement->read_text(2);
      auto touched = statement->read_text(3);
      auto seen = statement->read_text(4);
      // The skipped row has already used a place in LIMIT 25: one bad row among 25 leaves 24
      // peers, even if older sessions match.
      if (!key || !host || !cwd || !touched || !seen) continue;
      peers.push_back({std::move(*key), std::move(*host), std::move(*cwd), std::move(*touched),
                       std::move(*seen)});
    }
    return peers;
  });
}

}  // namespace orv::db
