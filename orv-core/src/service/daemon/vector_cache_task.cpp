/*
 * Keeps the process-wide vector cache in step with the memory database by running a refresh on a
 * timer. The periodic frame drives the task, which hands path and age limit to a replaceable
 * refresh function; the default opens a new connection for each run.
 */
#include "daemon/vector_cache_task.h"

#include "memory/embeddings.h"
#include "memory/vector_cache.h"
#include "sqlite/sqlite.h"

namespace orv::daemon {

void refresh_vector_cache_from_file(const std::filesystem::path& memory_db,
                                    std::int64_t max_age_secs) {
  auto conn = sqlite::Connection::open_read_only(memory_db.string());
  if (!conn) return;
  (void)memory::VectorCache::instance().refresh(*conn, max_age_secs,
                                                memory::embeddings::active_embed_model().model_id);
}

void vector_cache_task(const std::filesystem::path& memory_db, const TaskClock& clock,
                       const VectorCacheRefresh& refresh) {
  const TaskSchedule schedule{
      .period = std::chrono::duration_cast<std::chrono::milliseconds>(kVectorCachePeriod),
      .skip_first_tick = true,
  };
  run_periodic(
      schedule, [&] { refresh(memory_db, kVectorCacheFreshnessSecs); }, clock);
}

}  // namespace orv::daemon
