// Read-only opens of the commands; see open_memory_db.h.
#include "cli/mem/open_memory_db.h"

#include "db/database.h"
#include "util/errctx.h"
#include "util/text.h"

namespace orv::cli::mem {

Result<std::shared_ptr<db::Database>> open_memory_db(const std::filesystem::path& path) {
  return errctx::with_context(db::Database::open_immutable(util::path_text(path)),
                              [&] { return errctx::open(path); });
}

}  // namespace orv::cli::mem
