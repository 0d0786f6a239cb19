// The core database rows of a circle; see circle_rows.h.
#include "memory/import/circle_rows.h"

#include <cstdint>
#include <string>

#include "db/database.h"
#include "util/text.h"

namespace orv::memory::import::circle {
namespace {

// Keeps one circle's rows in step with upserts and takes them out with deletes. Each of the two
// functions runs its statements in one `with` call on a single connection and returns at the first
// error. Rows that others refer to are written first: the tenant, the principal, the circle, then
// its members; the drop goes from the members back to the principal. Arguments to execute_cached
// bind to ?1, ?2 and so on in order, so a change to a statement's parameters must be made at its
// call too.
constexpr std::string_view kSelfTenant = "INSERT OR IGNORE INTO tenants (id, display_name) VALUES ('self', 'Self')";
constexpr std::string_view kPrincipal =
    "INSERT INTO principals (id, tenant_id, display_name, is_self) VALUES (?1, 'self', ?2, 0)\n"
    "             ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name";
constexpr std::string_view kCircle =
    "INSERT INTO circles (id, name, founder_user_id, epoch, created_at, updated_at)\n"
    "             VALUES (?1, ?2, ?3, ?4, strftime('%Y-%m-%d %H:%M:%S','now'), strftime('%Y-%m-%d %H:%M:%S','now'))\n"
    "             ON CONFLICT(id) DO UPDATE SET name = excluded.name, founder_user_id = excluded.founder_user_id,\n"
    "                 epoch = excluded.epoch, updated_at = excluded.updated_at";
// ?5 is the removed flag, 1 or 0, and is used on both paths. For a row that exists, COALESCE
// prefers the stored time: removed at T1 and reported removed again at T2, the member keeps T1.
// With ?5 at 0 the time goes back to NULL. added_at is not in the update list, so the first one
// stays.
constexpr std::string_view kMember =
    "INSERT INTO circle_members (circle_id, user_id, display_name, role, added_at, removed_at)\n"
    "                 VALUES (?1, ?2, ?3, ?4, strftime('%Y-%m-%d %H:%M:%S','now'), CASE WHEN ?5 THEN "
    "strftime('%Y-%m-%d %H:%M:%S','now') ELSE NULL END)\n"
    "                 ON CONFLICT(circle_id, user_id) DO UPDATE SET display_name = excluded.display_name, role = "
    "excluded.role,\n"
    "                     removed_at = CASE WHEN ?5 THEN COALESCE(circle_members.removed_at, excluded.removed_at) "
    "ELSE NULL END";
constexpr std::string_view kDropMembers = "DELETE FROM circle_members WHERE circle_id = ?1";
constexpr std::string_view kDropCircle = "DELETE FROM circles WHERE id = ?1";
constexpr std::string_view kDropPrincipal = "DELETE FROM principals WHERE id = ?1";

// Counted in characters, not bytes, and applied to member names; the circle's own display name is
// written as the caller passes it.
constexpr std::size_t kNameChars = 80;

}  // namespace

// A member who is simply not in rows.members keeps the stored row unchanged; a removal has to
// arrive as a member with `removed` set.
Status upsert_circle_rows(db::Database& core_db, std::string_view principal_id, std::string_view display_name,
                          const CircleRows& rows) {
  return core_db.with([&](db::Connection& c) -> Status {
    if (auto r = c.execute_cached(kSelfTenant); !r) return fail(r.error());
    if (auto r = c.execute_cached(kPrincipal, principal_id, display_name); !r) return fail(r.error());
    if (auto r = c.execute_cached(kCircle, rows.circle_id, display_name, rows.founder_user_id,
                                  static_cast<std::int64_t>(rows.epoch));
        !r)
      return fail(r.error());
    for (const Member& member : rows.members) {
      if (member.user_id.empty()) continue;
      const std::string name = util::first_chars(member.name, kNameChars);
      const std::string_view role = member.role.empty() ? std::string_view("member") : std::string_view(member.role);
      if (auto r = c.execute_cached(kMember, rows.circle_id, member.user_id, name, role,
                                    static_cast<std::int64_t>(member.removed ? 1 : 0));
          !r)
        return fail(r.error());
    }
    return {};
  });
}

// A delete that matches no row is not an error in SQLite, so dropping an unknown circle still
// succeeds.
Status drop_circle_rows(db::Database& core_db, std::string_view circle_id, std::string_view principal_id) {
  return core_db.with([&](db::Connection& c) -> Status {
    if (auto r = c.execute_cached(kDropMembers, circle_id); !r) return fail(r.error());
    if (auto r = c.execute_cached(kDropCircle, circle_id); !r) return fail(r.error());
    if (auto r = c.execute_cached(kDropPrincipal, principal_id); !r) return fail(r.error());
    return {};
  });
}

}  // namespace orv::memory::import::circle
