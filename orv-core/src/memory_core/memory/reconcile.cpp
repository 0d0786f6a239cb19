// The keep-everything reconciliation of newly indexed facts.
#include "memory/reconcile.h"

#include "config/memory_config.h"
#include "db/database.h"

namespace orv::memory::reconcile {

Result<ReconcileCounts> reconcile_new_facts(db::Database& db,
                                            const config::memory_config::MemoryConfig&,
                                            std::string_view rel_path) {
  auto added = db.with([&](db::Connection& c) {
    return c.query_int("SELECT COUNT(*) FROM memory_chunks WHERE path = ?1 AND importance IS NULL",
                       rel_path);
  });
  if (!added) return std::unexpected(std::move(added.error()));
  return ReconcileCounts{.added = static_cast<std::uint64_t>(*added)};
}

}  // namespace orv::memory::reconcile
