// `mem unarchive`; see unarchive.h.
#include "cli/mem/unarchive.h"

#include <fmt/format.h>

#include <ostream>

#include "db/database.h"
#include "memory/record_ops.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::mem {

Status unarchive(const std::filesystem::path& memory_db, const std::optional<std::string>& id, bool dry_run,
                 bool json, std::ostream& out) {
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  // An absent id selects all archived notes. The dry-run flag is passed down, so counting and
  // restoring go through the same call.
  auto counts = memory::record_ops::unarchive_locked(**db, id, dry_run);
  if (!counts) return fail(counts.error());

  // Both modes answer with the same keys; a reader tells them apart by "dry_run".
  if (json) {
    const nlohmann::json answer{{"archived_matched", counts->archived_matched},
                                {"dry_run", dry_run},
                                {"id", util::json_or_null(id)},
                                {"ok", true},
                                {"restored", counts->restored}};
    // The id is echoed as the caller gave it. With the default handler, bytes that are not valid
    // UTF-8 would make dump throw after the restore had run; here they are replaced.
    out << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  } else if (dry_run) {
    // The dry run reports the notes matched, the real run below those restored.
    out << fmt::format("dry run — {} archived note(s) would be restored to automatic recall\n",
                       counts->archived_matched);
  } else {
    out << fmt::format("{} archived note(s) restored to automatic recall\n", counts->restored);
  }
  return {};
}

}  // namespace orv::cli::mem
