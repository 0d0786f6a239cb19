/*
 * Each call fails with a fixed error and touches no file.
 */
#include "memory_flush/archive.h"

namespace orv::memory_flush {

Result<std::size_t> archive_daily_logs() { return fail("not built yet"); }

}  // namespace orv::memory_flush
