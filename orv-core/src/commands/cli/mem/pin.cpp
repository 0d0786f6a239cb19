// `mem pin <chunk-id>`; see pin.h.
#include "cli/mem/pin.h"

#include <fmt/format.h>

#include <ostream>
#include <string>

#include "cli/mem/memory_files.h"
#include "db/database.h"
#include "memory/record_ops.h"
#include "memory_render/pins.h"
#include "memory_render/render.h"
#include "memory_render/snapshot.h"
#include "util/file.h"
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

Status pin_with_render(const std::filesystem::path& memory_db, std::string_view section,
                       const std::optional<std::string>& text, const std::optional<std::string>& project,
                       bool import_curated, std::ostream& out) {
  namespace mr = memory::render;
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(db.error());

  if (!import_curated) {
    auto id = mr::pin_text(**db, section, text.value_or(""), project);
    if (!id) return fail(id.error());
    out << fmt::format("[mem pin] pinned {} under {} ({})\n", *id, section, project.value_or("global"));
    return {};
  }

  const std::filesystem::path workspace = workspace_root_from_config();
  const std::string curated = util::read_file(workspace / "MEMORY.md").value_or("");
  const mr::CuratedCounts counts = mr::import_curated(**db, curated);
  out << fmt::format("[mem pin] imported curated zone: {} pinned, {} skipped\n", counts.pinned, counts.skipped);

  auto rendering = mr::memory_render(**db, mr::RenderBudget::from_env());
  if (!rendering) return fail(rendering.error());
  if (auto written = mr::write_memory_md(workspace, rendering->markdown); !written) return fail(written.error());
  out << fmt::format("[mem pin] MEMORY.md re-rendered: pinned={} global={} chars={}\n", rendering->pinned,
                     rendering->global, rendering->chars);
  return {};
}

}  // namespace orv::cli::mem
