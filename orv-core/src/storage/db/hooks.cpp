// The lifecycle hooks: one hook by id, the enabled hooks of one event in the
// order they run, the listing, and the statements that add, remove and
// switch hooks (each advancing HOOKS_GENERATION once it has succeeded).
#include <string>
#include <vector>

#include "db/database.h"
#include "db/hooks.h"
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

Result<std::vector<HookRecord>> Database::list_hooks(std::optional<std::string_view> event_name) {
  return with([&](Connection& c) -> Result<std::vector<HookRecord>> {
    auto st = c.prepare(event_name ? kEventHooksSql : kAllHooksSql);
    if (!st) return fail(st.error());
    if (event_name)
      if (auto b = st->bind(1, *event_name); !b) return fail(b.error());
    return collect_rows(*st, decode_hook_record);
  });
}

namespace {

// The counter moves only after the statement succeeded and the lock is free.
template <class T>
Result<T> counted(Result<T> done) {
  if (done) HOOKS_GENERATION.fetch_add(1);
  return done;
}

}  // namespace

Result<std::int64_t> Database::insert_hook(const NewHook& hook) {
  return counted(with([&](Connection& c) -> Result<std::int64_t> {
    auto inserted = c.execute(
        "INSERT INTO hooks (name, event_name, matcher_type, matcher_value, hook_type, hook_command, "
        "hook_config, priority) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        hook.name, hook.event_name, hook.matcher_type, hook.matcher_value, hook.hook_type,
        hook.hook_command, hook.hook_config, std::int64_t{hook.priority});
    if (!inserted) return fail(inserted.error());
    return c.last_insert_rowid();
  }));
}

Status Database::delete_hook(std::int64_t id) {
  return counted(with([&](Connection& c) -> Status {
    if (auto done = c.execute("DELETE FROM hooks WHERE id = ?1", id); !done) return fail(done.error());
    return {};
  }));
}

Status Database::set_hook_enabled(std::int64_t id, bool enabled) {
  return counted(with([&](Connection& c) -> Status {
    auto done = c.execute("UPDATE hooks SET enabled = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                          std::int64_t{enabled ? 1 : 0}, id);
    if (!done) return fail(done.error());
    return {};
  }));
}

}  // namespace orv::db
