// Finding and creating the self principal; see self_principal.h.
#include "continuity/self_principal.h"

#include <fmt/format.h>

#include "db/database.h"
#include "sqlite/sqlite.h"
#include "util/env.h"

namespace orv::continuity_commands {

// Having no self principal is a success with an empty optional; other failures stay errors. A self
// row that has been merged into another principal is passed over.
Result<std::optional<std::string>> find_self_principal(sqlite::Connection& core) {
  auto id = core.query_optional_text(
      "SELECT id FROM principals WHERE is_self = 1 AND merged_into IS NULL LIMIT 1");
  if (id) return *std::move(id);
  // The query reports an empty result as an error with this code, so it is turned back into "none"
  // here.
  if (id.error().code() == sqlite::kNoRowsCode) return std::optional<std::string>();
  return std::unexpected(id.error());
}

// For callers outside with(); ensure_self_principal is already inside it and uses the connection
// form.
Result<std::optional<std::string>> find_self_principal(db::Database& core) {
  return core.with([](sqlite::Connection& c) { return find_self_principal(c); });
}

}  // namespace orv::continuity_commands

namespace orv::continuity {

db::SelfPrincipal new_self_principal(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(now).time_since_epoch().count();
  // Integer division rounds toward zero, so times before the epoch are shifted to round down. For
  // micros = -1 this gives seconds = -1 and within = 999999, which keeps within in 0 to 999999.
  const auto seconds = micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000;
  const auto within = micros - seconds * 1000000;
  db::SelfPrincipal p;
  // The padding keeps the digits in place: 1700000000 seconds and 42 microseconds give
  // principal:self:1700000000000042.
  p.id = fmt::format("principal:self:{}{:06}", seconds, within);
  p.tenant_id = "self";
  const auto name = env::get("ORV_USER_NAME");
  // An empty name counts as unset; the email is passed on as read.
  p.display_name = name && !name->empty() ? *name : "you";
  p.email = env::get("ORV_USER_EMAIL");
  return p;
}

db::SelfPrincipal new_self_principal() { return new_self_principal(std::chrono::system_clock::now()); }

Result<EnsuredSelfPrincipal> ensure_self_principal(db::Database& core) {
  return core.with([](sqlite::Connection& c) -> Result<EnsuredSelfPrincipal> {
    // IMMEDIATE takes the write lock before the look-up: another process
    // cannot find none at the same moment and insert a second one.
    if (auto begun = c.execute_batch("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
    // Ends the transaction, so every return after BEGIN has to go through it; a plain return would
    // leave the transaction open.
    auto finish = [&c](Result<EnsuredSelfPrincipal> outcome) -> Result<EnsuredSelfPrincipal> {
      if (!outcome) {
        (void)c.execute_batch("ROLLBACK");
        return outcome;
      }
      if (auto done = c.execute_batch("COMMIT"); !done) {
        (void)c.execute_batch("ROLLBACK");
        return std::unexpected(done.error());
      }
      return outcome;
    };
    auto found = continuity_commands::find_self_principal(c);
    if (!found) return finish(std::unexpected(found.error()));
    // The flag is false for a row that was already there and true for one inserted below.
    if (*found) return finish(EnsuredSelfPrincipal{**found, false});
    const db::SelfPrincipal p = new_self_principal();
    // An existing tenant row is kept with its display name.
    if (auto n = c.execute("INSERT OR IGNORE INTO tenants (id, display_name) VALUES (?1, 'Self')", p.tenant_id);
        !n)
      return finish(std::unexpected(n.error()));
    auto n = c.execute("INSERT INTO principals (id, tenant_id, display_name, email, is_self) VALUES (?1, ?2, ?3, ?4, 1)",
                       p.id, p.tenant_id, p.display_name, p.email);
    if (!n) return finish(std::unexpected(n.error()));
    return finish(EnsuredSelfPrincipal{p.id, true});
  });
}

}  // namespace orv::continuity
