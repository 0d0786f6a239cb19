// Small steps that the daemon's upkeep tasks share: three statements on
// memory.db and the errors of a blocking step that failed unexpectedly. The
// statements hold the connection's lock for their own duration only.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::daemon {

// The full-text index's optimize command (one segment).
Status optimize_memory_fts(db::Database& memory);
// Contradictions still "open".
Result<std::int64_t> count_open_contradictions(db::Database& memory);
// Entities whose kind nobody classified yet.
Result<std::int64_t> count_unclassified_entities(db::Database& memory);

// "extraction task panicked: {}" / "import drain task panicked: {}" over
// the failed step's own description.
Error extraction_panic_error(std::string_view failure);
Error import_drain_panic_error(std::string_view failure);

}  // namespace orv::daemon
