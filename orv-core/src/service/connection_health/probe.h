// The probe of idle remote servers: a server that has had no successful
// call for 30 days and was not probed for 7 gets one "tools/list" POST
// carrying its stored credential, and the ledger keeps whether
// the server accepted that credential ("ok"), refused it ("401") or did not
// answer usefully ("unreachable").
//
// Runs on the caller's thread, one request at a time; each request has the
// discovery time limit (10 s) and goes through the OAuth request policy, so
// a credential is never sent over plain http to a host off this machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::db {
class Database;
struct ServerCredential;
}  // namespace orv::db

namespace orv::connection_health {

// The first credential whose type is "api_key", "oauth_access_token" or
// "bearer_token", in the given order; nothing when none is.
std::optional<db::ServerCredential> probe_credential(const std::vector<db::ServerCredential>& credentials);

// POSTs {"jsonrpc":"2.0","id":1,"method":"tools/list"} to `url`, with
// "authorization: Bearer <token>" when the token is not empty. "401" for a
// 401 or 403, "ok" for a 2xx, else (any other status, no answer, a refused
// or unusable URL) "unreachable".
std::string probe_server(std::string_view url, const std::optional<std::string>& token);

// Probes every candidate of Database::list_probe_candidates whose URL
// begins with "http", records each outcome with the current time and prints
// "[connections] probed <name> (idle > 30d): <outcome>" on standard error.
// The number of servers probed.
std::int64_t probe_idle_connections(db::Database& database);

}  // namespace orv::connection_health
