// The per-server renewal lock over the system's advisory lock.
#include "oauth_handler/renew_lock.h"

#include <string>
#include <system_error>

#include "db/database.h"
#include "oauth_handler/request.h"
#include "util/private_dir.h"
#include "util/text.h"

namespace orv::oauth_handler {

std::optional<std::filesystem::path> renewal_lock_path(db::Database& database, std::int64_t server_id) {
  auto folder = database.parent_dir();
  if (!folder) return std::nullopt;
  return *folder / ".orv" / "oauth" / (std::to_string(server_id) + ".lock");
}

Result<RenewalLock> lock_renewal(db::Database& database, std::int64_t server_id,
                                 std::optional<std::chrono::milliseconds> wait) {
  auto path = renewal_lock_path(database, server_id);
  if (!path) return RenewalLock{};
  // A holder waits at most one token request (plus its reads and writes),
  // so a wait past that means the holder is stuck, not busy.
  const std::chrono::milliseconds limit =
      wait.value_or(request_limits().token + std::chrono::seconds(15));
  if (std::error_code ec = util::create_private_dir(path->parent_path()))
    return fail(Error(ec.message()).context("create " + util::path_text(path->parent_path()))
                    .context("could not take the renewal lock"));
  auto lock = util::lock_exclusively(*path, limit);
  if (!lock) return fail(lock.error().context("could not take the renewal lock"));
  return RenewalLock{std::move(*lock)};
}

}  // namespace orv::oauth_handler
