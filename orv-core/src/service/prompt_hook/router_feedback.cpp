// The router_log feedback statements.
#include "prompt_hook/router_feedback.h"

#include "db/database.h"

namespace orv::prompt_hook {

// Picking the newest row and changing it happen in one statement. On an empty table MAX(id) is
// NULL and matches no row, so the result is 0 and not an error. An empty correction still counts
// as one, and accepting leaves any stored follow_up_correction as it was.
Result<std::uint64_t> record_router_feedback(db::Database& db,
                                             std::optional<std::string_view> correction) {
  return db.with([&](db::Connection& c) -> Result<std::uint64_t> {
    auto r = correction ? c.execute(
                              "UPDATE router_log SET accepted = 0, follow_up_correction = ?1 "
                              "WHERE id = (SELECT MAX(id) FROM router_log)",
                              *correction)
                        : c.execute(
                              "UPDATE router_log SET accepted = 1 "
                              "WHERE id = (SELECT MAX(id) FROM router_log)");
    if (!r) return fail(r.error());
    return static_cast<std::uint64_t>(*r);
  });
}

void record_router_feedback_quietly(db::Database& db, std::optional<std::string_view> correction) {
  (void)record_router_feedback(db, correction);
}

}  // namespace orv::prompt_hook
