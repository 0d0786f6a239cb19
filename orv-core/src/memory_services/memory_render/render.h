// Renders MEMORY.md from memory.db within a character and a bullet budget:
// boundaries, the identity profile for trusted hosts, the pinned sections,
// what's new, the project's and the global memories, and where the work
// left off. Reads only; the caller prints or stores the text. One render
// per call, no state kept between calls.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory_render/render_queries.h"
#include "memory_render/render_text.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::render {

// What a rendering covers and within which limits.
struct RenderBudget {
  std::optional<std::string> project_id;    // whose memories join the global ones
  std::optional<std::string> project_name;  // for the stamp line and the project heading
  std::optional<std::string> core_db_path;  // orv-core.db, for "Where we left off"
  std::optional<std::string> host;          // the assistant host, for the identity profile
  std::size_t max_chars = 12000;            // bytes of the whole text, header included
  std::size_t max_bullets = 80;

  // ORV_MEMORY_RENDER_BUDGET (default 12000, clamped to 1000..20000) and
  // ORV_MEMORY_RENDER_BULLETS (default 80, clamped to 5..200); an unset,
  // empty, non-numeric or overflowing value gives the default.
  static RenderBudget from_env();
};

struct RenderOutput {
  std::string markdown;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  std::size_t pinned = 0;  // "Boundaries" and the pinned sections
  std::size_t profile = 0;
  std::size_t fresh = 0;
  std::size_t project = 0;
  std::size_t global = 0;
  std::size_t continuity = 0;
  std::size_t chars = 0;    // bytes of `markdown`
  std::string rendered_at;  // the stamp line's time
  std::vector<RenderedBullet> bullets;
};

// The JSON object of a rendering, keys in the declared order.
std::string render_output_json(const RenderOutput& out);

// Renders from `memory_db`. The only error is a failed candidate read
// ("memory_render: load candidates"); writes nothing.
Result<RenderOutput> memory_render(db::Database& memory_db, const RenderBudget& budget);

// One ranked section: the heading (with its LF), then the items' lines
// through push_bullet, capped at `max_items` and `max_chars` (0: no cap),
// at most ⌈0.3 × cap⌉ (at least 2) of one tag in a first walk when
// `diverse`. A section that admits nothing is taken out again. Returns the
// bullets admitted.
std::size_t render_section(RenderState& state, std::string_view heading,
                           std::span<const RenderCandidate* const> items, std::size_t max_items,
                           std::size_t max_chars, bool diverse);

}  // namespace orv::memory::render
