// `mem pin <chunk-id>`; see pin.h.
#include "cli/mem/pin.h"

#include <fmt/format.h>

#include <ostream>
#include <string>

#include "db/database.h"
#include "memory/record_ops.h"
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

Status pin(const std::filesystem::path& memory_db, std::string_view chunk_id, bool json, std::ostream& out) {
  const std::string id(util::trim(chunk_id));
  if (id.empty()) return fail("chunk_id is empty");
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());
  auto outcome = memory::record_ops::set_pinned(**db, id, true);
  if (!outcome) return fail(outcome.error());

  if (outcome->state == memory::record_ops::PinState::NotFound) {
    const std::string message = fmt::format("chunk not found: {}", id);
    if (json) out << dump({{"error", message}, {"ok", false}}) << '\n' << std::flush;
    return fail(message);
  }
  if (json)
    out << dump({{"id", id}, {"ok", true}, {"pinned", true}}) << '\n';
  else
    out << fmt::format("pinned chunk {}\n", id);
  return {};
}

}  // namespace orv::cli::mem
