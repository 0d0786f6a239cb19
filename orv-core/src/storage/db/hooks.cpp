// Reads of the lifecycle hooks: one hook by id, and the enabled hooks of one
// event in the order they run.
#include <string>
#include <vector>

#include "db/database.h"
#include "db/one_row.h"
#include "db/rows.h"
#include "db/rows_core.h"

namespace orv::db {

Result<std::optional<HookRecord>> Database::get_hook(std::int64_t id) {
  const std::string sql = std::string(kHookColumns) + "\n    FROM hooks WHERE id = ?1";
  return with([&](Connection& c) { return first_row_as(c, sql, decode_hook_record, id); });
}

Result<std::vector<HookRecord>> Database::hooks_for_event(std::string_view event_name) {
  // enabled = 1 exactly: a hook stored with another value is not run.
  const std::string sql =
      std::string(kHookColumns) +
      "\n    FROM hooks WHERE event_name = ?1 AND enabled = 1 ORDER BY priority ASC, id ASC";
  return with([&](Connection& c) -> Result<std::vector<HookRecord>> {
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, event_name); !b) return fail(b.error());
    return collect_rows(*st, decode_hook_record);
  });
}

}  // namespace orv::db
