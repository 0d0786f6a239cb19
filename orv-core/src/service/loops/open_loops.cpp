// Opening and closing open loops.
#include "loops/open_loops.h"

#include "db/database.h"

namespace orv::loops {

Status insert_open_loop(db::Database& core, std::string_view kind, std::string_view ref,
                        std::optional<std::string_view> source_turn, std::string_view host_opened,
                        std::string_view opened_at, std::optional<std::string_view> due_at) {
  return core.with([&](db::Connection& c) -> Status {
    auto n = c.execute(
        "INSERT INTO open_loops (kind, ref, source_turn, host_opened, opened_at, due_at) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6)",
        kind, ref, source_turn, host_opened, opened_at, due_at);
    if (!n) return fail(n.error());
    return {};
  });
}

Result<std::int64_t> close_open_loops(db::Database& core, std::string_view kind,
                                      std::string_view field, std::string_view value,
                                      std::string_view closed_by, std::string_view closed_at) {
  // json_extract alone fails the whole statement on one ref that is not
  // JSON; such a loop is no match here, as it is for the count by ref.
  return core.with([&](db::Connection& c) {
    return c.execute(
        "UPDATE open_loops SET closed_at = ?1, closed_by = ?2 WHERE kind = ?3 AND closed_at IS "
        "NULL AND CASE WHEN json_valid(ref) THEN json_extract(ref, '$.' || ?4) END = ?5",
        closed_at, closed_by, kind, field, value);
  });
}

}  // namespace orv::loops
