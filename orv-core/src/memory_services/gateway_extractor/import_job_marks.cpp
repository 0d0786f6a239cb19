// The import extractor's two statements on `import_jobs`.
#include "gateway_extractor/import_job_marks.h"

#include "db/database.h"

namespace orv::gateway_extractor {
namespace {

constexpr std::string_view kSetWatermark = "UPDATE import_jobs SET extract_watermark = ?2 WHERE id = ?1";
constexpr std::string_view kFinishJob = "UPDATE import_jobs SET status='done' WHERE id=?1 AND status='extracting'";

}  // namespace

Status set_import_watermark(db::Database& db, std::string_view job_id, std::int64_t watermark) {
  return db.with([&](db::Connection& c) -> Status {
    auto done = c.execute_cached(kSetWatermark, job_id, watermark);
    if (!done) return fail(done.error());
    return {};
  });
}

Result<std::int64_t> finish_import_job(db::Database& db, std::string_view job_id) {
  return db.with([&](db::Connection& c) { return c.execute_cached(kFinishJob, job_id); });
}

}  // namespace orv::gateway_extractor
