// Who sent one request to the MCP HTTP endpoint: a registered client found
// by its token's digest in `mcp_clients`, or the owner holding the console
// token. Made per request and dropped with it.
//
// Thread-safe: `resolve` keeps no state; its statements take the Database's
// lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::db {
class Database;
}

namespace orv::assistant_clients {

struct ClientCtx {
  std::optional<std::int64_t> rate_limit_per_min;  // owner: 0 (no ceiling)
  std::string client_id;                           // owner: "owner"
  std::string label;                               // owner: "console token"
  std::string profile;                             // stored text, or the launch profile's name
  std::string vault;
  bool is_owner = false;

  // The caller presenting `presented`: an active registered client first
  // (its last_seen_at stamped), else the owner when the trimmed texts match
  // (compared in constant time), else nothing. A database error counts as
  // no row.
  static std::optional<ClientCtx> resolve(db::Database& db, std::string_view presented,
                                          std::string_view owner_token,
                                          std::string_view launch_profile_name,
                                          std::string_view launch_vault);

  friend bool operator==(const ClientCtx&, const ClientCtx&) = default;
};

// Whether two texts are equal, looking at every byte whatever the first
// difference (the length is not hidden).
bool constant_time_equal(std::string_view a, std::string_view b);

// The token of an "Authorization" value: what follows "Bearer " (exactly that
// capitalisation and one space); empty for any other value or one with a
// byte outside visible ASCII and tab.
std::string_view bearer_token(std::string_view authorization);

}  // namespace orv::assistant_clients
