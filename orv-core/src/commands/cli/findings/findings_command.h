// `orv-core findings`: the operator's view of what the proactive loops have
// found: every open finding, filtered by the audience its loop is declared
// for in loops.toml, as text or JSON. Changes nothing.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "loops/finding.h"
#include "loops/registry.h"
#include "util/error.h"

namespace orv::cli::loops {

// The command's whole output for `open` (listing order) under `registry`:
// the audience argument is trimmed and lower-cased; "all" keeps everything,
// "user" / "operator" keep the findings of loops registered for it. Fails
// only when the JSON cannot be written.
Result<std::string> render_findings(std::span<const orv::loops::LoopFinding> open,
                                    const orv::loops::registry::Registry& registry,
                                    std::string_view audience, bool json);

// Opens (creating) <root>/orv-core.db, reads loops.toml and the first 200
// open findings (a failed listing counts as none) and prints the output.
Status findings(const std::filesystem::path& project_root, std::string_view audience, bool json);

}  // namespace orv::cli::loops
