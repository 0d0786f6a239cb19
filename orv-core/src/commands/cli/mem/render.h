// `mem render`: the MEMORY.md rendering of memory.db on standard output, as
// markdown or as its JSON record, optionally stored as the global snapshot
// in the workspace folder. Also the render request that `mem edit` shares.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "memory_render/render.h"
#include "util/error.h"

namespace orv::cli::mem {

// The environment's budget (RenderBudget::from_env) for `project` (none: the
// global rendering), host "cli", the core database orv-core.db beside
// `memory_db`, and the project's name from the console's gateway.db in the
// same folder (read-only; none when it cannot be read or has no such row).
memory::render::RenderBudget render_request(const std::filesystem::path& memory_db,
                                            const std::optional<std::string>& project);

// The rendering record as pretty JSON (two-space indents): markdown,
// project_id, project_name, the seven counts and rendered_at, in that order.
std::string rendering_json(const memory::render::RenderOutput& rendering);

// Opens memory.db read-only and renders it (`budget` replaces the character
// budget as given). `--write` stores a global rendering in the workspace
// folder ("[mem render] snapshot written|unchanged" on `err`) and refuses a
// per-project one with a notice, writing nothing. Then the JSON record, or
// the markdown as is with the counts line on `err`.
Status render(const std::filesystem::path& memory_db, const std::optional<std::string>& project,
              std::optional<std::size_t> budget, bool write, bool json, std::ostream& out, std::ostream& err);

}  // namespace orv::cli::mem
