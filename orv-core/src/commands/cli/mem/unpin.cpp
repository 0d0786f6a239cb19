// `mem unpin`; see unpin.h.
#include "cli/mem/unpin.h"

#include <fmt/format.h>

#include <ostream>
#include <string>

#include "db/database.h"
#include "memory/sync.h"
#include "memory_render/pins.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::mem {

namespace {

// The id comes from the command line as given; never let its bytes stop
// the answer.
std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Status unpin(const std::filesystem::path& memory_db, std::string_view chunk_id, bool json, std::ostream& out) {
  const std::string id(util::trim(chunk_id));
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  auto changed = memory::render::unpin_chunk(**db, id);
  if (!changed) return fail(changed.error().context("unpin"));
  // What recall may see changed; a cache left full only costs a stale hit.
  (void)memory::sync::clear_prompt_cache(**db);

  if (*changed == 0) {
    const std::string message = fmt::format("chunk not found: {}", id);
    if (json) out << dump({{"error", message}, {"ok", false}}) << '\n' << std::flush;
    return fail(message);
  }
  if (json)
    out << dump({{"id", id}, {"ok", true}, {"pinned", false}}) << '\n';
  else
    out << fmt::format("[mem unpin] {}\n", id);
  return {};
}

}  // namespace orv::cli::mem
