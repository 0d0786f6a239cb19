// `mem reindex-refs`; see reindex_refs.h.
#include "cli/mem/reindex_refs.h"

#include <fmt/format.h>

#include <ostream>

#include "cli/mem/refs.h"
#include "db/database.h"
#include "memory/chunk_backfills.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::mem {

// Rebuilds the references from all chunk texts and reports the counts. The texts are loaded first
// and handed with the workspace folder to rebuild_refs, which fills the counters. Each failed step
// returns its error before anything is printed.
Status reindex_refs(const std::filesystem::path& memory_db, const std::filesystem::path& workspace,
                    bool json, std::ostream& out) {
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(memory_db_writable_error(db.error()));
  auto chunks = memory::backfills::all_chunk_texts(**db);
  if (!chunks) return fail(chunks.error());
  // Filled by rebuild_refs and read only after it has succeeded.
  memory::backfills::RefCounters counts;
  if (auto rebuilt = memory::backfills::rebuild_refs(**db, *chunks, counts, workspace); !rebuilt)
    return fail(rebuilt.error());

  const std::string root = util::path_text(workspace);
  if (json) {
    // Plain nlohmann::json sorts its keys by name, so the order written here does not decide the
    // output; a new key lands in its alphabetical place.
    const nlohmann::json answer{{"chunks_processed", counts.chunks},
                                {"refs_extracted", counts.extracted},
                                {"refs_resolved", counts.resolved},
                                {"workspace_root", root}};
    out << answer.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return {};
  }
  out << fmt::format(
      "Reindexed refs across {} chunks — {} refs extracted, {} resolved (workspace_root={})\n",
      counts.chunks, counts.extracted, counts.resolved, root);
  return {};
}

}  // namespace orv::cli::mem
