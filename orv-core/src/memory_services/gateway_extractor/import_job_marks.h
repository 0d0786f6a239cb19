// The import extractor's bookkeeping on memory.db's `import_jobs`: how far
// a job's conversations have been distilled, and the job's end once the
// last one is. Each statement takes the database's lock for itself and
// returns the database's error unchanged.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::gateway_extractor {

// Sets the job's extract_watermark; a job id without a row changes nothing.
Status set_import_watermark(db::Database& db, std::string_view job_id, std::int64_t watermark);

// Moves the job from 'extracting' to 'done'; a job in any other state is
// left as it is. Answers the rows changed (0 or 1).
Result<std::int64_t> finish_import_job(db::Database& db, std::string_view job_id);

}  // namespace orv::gateway_extractor
