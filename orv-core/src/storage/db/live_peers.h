// Other assistant sessions seen lately in agent_sessions, read back for the
// live-peers warning (Database::list_live_peer_sessions, db/database.h).
#pragma once

#include <string>

namespace orv::db {

struct LivePeer {
  std::string session_key;
  std::string host;
  std::string cwd;      // empty when NULL
  std::string touched;  // JSON array text, "[]" when NULL
  std::string last_seen;

  friend bool operator==(const LivePeer&, const LivePeer&) = default;
};

}  // namespace orv::db
