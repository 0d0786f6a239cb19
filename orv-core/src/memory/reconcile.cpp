// The keep-everything reconciliation of newly indexed facts.
#include "memory/reconcile.h"

#include "config/memory_config.h"
#include "db/database.h"

namespace orv::memory::reconcile {

Result<ReconcileCounts> reconcile_new_facts(db::Database&, const config::memory_config::MemoryConfig&,
                                            std::string_view) {
  return ReconcileCounts{};
}

}  // namespace orv::memory::reconcile
