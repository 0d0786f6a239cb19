// The writes of the server administration verbs on a registered server's
// side records: its roots, its auto-approval policies and its progress
// rows. Free operations over the shared Database (each takes its lock);
// every one is scoped to the one server id it is given.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "db/server_side.h"
#include "util/error.h"

namespace orv::db {

class Database;

// Deletes every root of the server.
Status clear_server_roots(Database& db, std::int64_t server_id);

// Makes the server's roots exactly `roots`, in that order, in one write
// transaction (all of it or nothing).
Status replace_server_roots(Database& db, std::int64_t server_id,
                            std::span<const ServerRootRow> roots);

// Writes the server's policy for one operation type: a new row, or the
// existing (server id, operation type) row's policy and switch replaced.
Status set_auto_approval(Database& db, std::int64_t server_id, std::string_view operation_type,
                         std::string_view policy, bool enabled);

// Marks the server's operations of that id cancelled, whatever their status.
// Rows of other servers that reuse the id are left alone. The number of rows
// changed.
Result<std::int64_t> cancel_server_operation(Database& db, std::int64_t server_id,
                                             std::string_view operation_id);

// Deletes the server's progress rows whose status is not "running"; the
// number deleted.
Result<std::int64_t> clear_finished_progress(Database& db, std::int64_t server_id);

}  // namespace orv::db
