// The rows of orv-core.db that mirror one circle: its principal (in the
// tenant "self"), its `circles` row and its `circle_members`, kept in step
// with the circle batches that are applied and with a circle dropped. Each
// call locks the core Database once for its whole run and opens no
// transaction: the first failing statement ends it, the ones before stay.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "memory/import/circle_records.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::import::circle {

// What of a circle batch the rows are made from.
struct CircleRows {
  std::string_view circle_id;
  std::string_view founder_user_id;
  std::uint32_t epoch = 1;
  std::span<const Member> members;
};

// Ensures the tenant "self"; upserts the principal `principal_id` (only its
// display name changes on a second apply) and the circle (name, founder,
// epoch and updated_at change; created_at stays); then each member with a
// user id, in order: its name cut to 80 characters, its role or "member",
// added_at kept on a second apply, removed_at set at the first removal and
// kept, cleared when the member is back. Members without a user id are
// skipped.
Status upsert_circle_rows(db::Database& core_db, std::string_view principal_id, std::string_view display_name,
                          const CircleRows& rows);

// Deletes the circle's members, its circle row and its principal, in that
// order. A circle without rows deletes nothing and succeeds.
Status drop_circle_rows(db::Database& core_db, std::string_view circle_id, std::string_view principal_id);

}  // namespace orv::memory::import::circle
