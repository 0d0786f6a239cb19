// The run sequence every command passes through: environment files,
// parsing, the project root, start-up migrations, safety nets, the
// running-process guard, the core database, and then the dispatch.
#pragma once

#include <cstdint>
#include <filesystem>

#include "util/error.h"

namespace orv::cli {

// The whole run of one process. Help and usage errors end the process inside
// (0 and 2); some steps end it with their own codes (75 for the guard).
Status run(int argc, char** argv);

// Renames a legacy `<root>/.qo` folder to `<root>/.orv` when `.orv` does not
// exist and `.qo` is a real folder (not a link). Reports only under DEBUG.
void migrate_legacy_folder(const std::filesystem::path& root);

// The running-process guard's decision. `count` is every live orv-core
// process, this one included, so a count equal to the limit still runs; an
// unguarded command (`CommandTraits::process_guard` off) is never refused.
bool process_guard_refuses(std::uint32_t count, std::uint32_t limit, bool guarded);

// ORV_MAX_PROCESSES as an unsigned 32-bit number; unset or unreadable gives 5.
std::uint32_t process_limit();

}  // namespace orv::cli
