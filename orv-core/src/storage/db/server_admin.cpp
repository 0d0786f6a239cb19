// Side-record writes of the server administration verbs.
#include "db/server_admin.h"

#include "db/database.h"
#include "db/record_transaction.h"

namespace orv::db {

// Writes a server's rows in three side tables: roots, auto-approval policies and progress. Each
// call runs its SQL inside `db.with` and hands a database error back through its result. Replacing
// roots takes several statements and so adds a write transaction; the others are single
// statements. Cancelling only marks progress rows, which a later clearing of finished progress
// then deletes.
Status clear_server_roots(Database& db, std::int64_t server_id) {
  return db.with([&](Connection& c) -> Status {
    auto n = c.execute("DELETE FROM server_roots WHERE server_id = ?1", server_id);
    if (!n) return fail(n.error());
    return {};
  });
}

Status replace_server_roots(Database& db, std::int64_t server_id,
                            std::span<const ServerRootRow> roots) {
  return db.with([&](Connection& c) -> Status {
    // An error returned from this callback fails the transaction, so a failed insert also undoes
    // the delete and the old roots stay.
    auto done = in_write_transaction<bool>(c, [&](Connection& c) -> Result<bool> {
      if (auto n = c.execute("DELETE FROM server_roots WHERE server_id = ?1", server_id); !n)
        return fail(n.error());
      // With an empty span only the delete runs, leaving the server without roots.
      for (const ServerRootRow& root : roots) {
        auto n = c.execute("INSERT INTO server_roots (server_id, uri, name) VALUES (?1, ?2, ?3)",
                           server_id, std::string_view(root.uri), root.name);
        if (!n) return fail(n.error());
      }
      return true;
    });
    if (!done) return fail(done.error());
    return {};
  });
}

Status set_auto_approval(Database& db, std::int64_t server_id, std::string_view operation_type,
                         std::string_view policy, bool enabled) {
  return db.with([&](Connection& c) -> Status {
    // The upsert relies on a unique (server_id, operation_type). Writing "ask" and then "deny" for
    // the same pair leaves one row holding "deny".
    auto n = c.execute(
        "INSERT INTO server_auto_approvals (server_id, operation_type, policy, enabled) "
        "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(server_id, operation_type) DO UPDATE SET "
        "policy = excluded.policy, enabled = excluded.enabled, updated_at = CURRENT_TIMESTAMP",
        server_id, operation_type, policy, static_cast<std::int64_t>(enabled ? 1 : 0));
    if (!n) return fail(n.error());
    return {};
  });
}

Result<std::int64_t> cancel_server_operation(Database& db, std::int64_t server_id,
                                             std::string_view operation_id) {
  return db.with([&](Connection& c) {
    return c.execute(
        "UPDATE server_progress SET status = 'cancelled', updated_at = CURRENT_TIMESTAMP "
        "WHERE server_id = ?1 AND operation_id = ?2",
        server_id, operation_id);
  });
}

Result<std::int64_t> clear_finished_progress(Database& db, std::int64_t server_id) {
  return db.with([&](Connection& c) {
    // In SQL `!=` is not true for NULL, so a row with a NULL status would stay.
    return c.execute("DELETE FROM server_progress WHERE server_id = ?1 AND status != 'running'",
                     server_id);
  });
}

}  // namespace orv::db
