// The database steps of the `continuity` commands on principals: whether a
// principal exists, moving one principal's aliases and chunks onto another
// and marking it merged, stamping unowned chunks with the self principal,
// editing the self principal and listing every principal. Each step is one
// statement under the handle's lock and no transaction: a sequence that
// fails half way keeps the steps already taken. Errors are the database's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::continuity_commands {

// One principal as the list shows it.
struct PrincipalRow {
  std::string id;
  std::string tenant_id;
  std::string display_name;
  std::optional<std::string> email;
  std::int64_t is_self = 0;  // 1 for the self principal
  std::optional<std::string> merged_into;
  std::int64_t alias_count = 0;  // aliases pointing at the principal
  friend bool operator==(const PrincipalRow&, const PrincipalRow&) = default;
};

// Core database: whether `principals` has the id (an unknown id is no error).
Result<bool> principal_exists(db::Database& core, std::string_view id);

// Core database: the source's aliases repointed at the target; how many.
Result<std::int64_t> move_aliases(db::Database& core, std::string_view target, std::string_view source);

// Memory database: the source's chunks handed to the target; how many.
Result<std::int64_t> move_chunks(db::Database& memory, std::string_view target, std::string_view source);

// Core database: the source's merge pointer set to the target; the row stays.
Status mark_merged(db::Database& core, std::string_view target, std::string_view source);

// Memory database: every chunk without a principal stamped with `self_id`
// (chunks that have one keep it); how many.
Result<std::int64_t> backfill_chunk_principals(db::Database& memory, std::string_view self_id);

// Core database: the display name, then the e-mail, each only when given; a
// failed name update stops before the e-mail. Neither given: nothing runs.
Status update_self_fields(db::Database& core, std::string_view id, std::optional<std::string_view> display_name,
                          std::optional<std::string_view> email);

// Core database: every principal, the self principal first, then oldest
// first (a tie stays in the database's order). A row that cannot be read
// fails the list.
Result<std::vector<PrincipalRow>> list_principals(db::Database& core);

}  // namespace orv::continuity_commands
