// The self principal: the `principals` row (tenant "self") that stands for
// the person who owns the install, found or, on first use, created. The
// look-up and the inserts run in one write transaction, so two processes
// starting at once still leave a single self principal.
//
// Thread-safe: every step runs under the core Database's lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::db {
class Database;
struct SelfPrincipal;
}  // namespace orv::db
namespace orv::sqlite {
class Connection;
}

namespace orv::continuity_commands {

// The id of the first principal with is_self = 1 and no merge pointer, in
// the table's own order; nothing when there is none. Database errors pass up.
Result<std::optional<std::string>> find_self_principal(db::Database& core);
// The same on a connection the caller holds (under the handle's lock).
Result<std::optional<std::string>> find_self_principal(sqlite::Connection& core);

}  // namespace orv::continuity_commands

namespace orv::continuity {

// A new self principal as of `now`: id "principal:self:" then the Unix
// seconds and the microseconds within them as six digits; tenant "self";
// ORV_USER_NAME when set and not empty, else "you"; ORV_USER_EMAIL when set
// (an empty value too), else no e-mail. Touches no database.
db::SelfPrincipal new_self_principal(std::chrono::system_clock::time_point now);
db::SelfPrincipal new_self_principal();

struct EnsuredSelfPrincipal {
  std::string id;
  bool created = false;  // true when this call inserted the row
};

// The self principal's id, inserting the tenant (when missing) and a new
// principal when no unmerged one exists. All or nothing: a failed insert
// leaves neither row.
Result<EnsuredSelfPrincipal> ensure_self_principal(db::Database& core);

}  // namespace orv::continuity
