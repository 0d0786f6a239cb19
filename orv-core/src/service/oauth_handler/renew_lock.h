// The lock that keeps renewals of one server's tokens from racing, across
// processes: whoever renews (the daemon's sweep, a transport after a 401)
// reads the stored tokens, sends the refresh grant and stores the answer
// while holding ".orv/oauth/<server id>.lock" in the folder of the core
// database file. A provider that rotates refresh tokens would otherwise see
// the same refresh token twice and reject the second use.
//
// Thread-safe; the lock belongs to the open file, so two holders in one
// process exclude each other as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "util/advisory_lock.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::oauth_handler {

// Held until destroyed. Holds nothing for a database without a file (in
// memory or temporary): no other process can reach its rows.
struct RenewalLock {
  util::AdvisoryLock lock;
};

// `<folder of the core file>/.orv/oauth/<server_id>.lock`; nothing for a
// database without a file.
std::optional<std::filesystem::path> renewal_lock_path(db::Database& database, std::int64_t server_id);

// Takes the renewal lock of `server_id`, creating ".orv/oauth/" (mode 0700)
// and the lock file (mode 0600) as needed, waiting at most `wait` for
// another holder. The default wait outlasts one token request at its time
// limit. Fails with "could not take the renewal lock: …".
Result<RenewalLock> lock_renewal(db::Database& database, std::int64_t server_id,
                                 std::optional<std::chrono::milliseconds> wait = std::nullopt);

}  // namespace orv::oauth_handler
