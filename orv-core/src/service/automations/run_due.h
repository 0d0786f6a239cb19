// One pass of the automations: those whose checks are due run, behind
// their circuit breaker. The pass arrives with the automation engine; until
// then it runs none and prints nothing.
#pragma once

#include <cstdint>
#include <filesystem>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::automations {

// Blocking; how many automations ran. `cwd` is the folder they run in,
// `root` the project root.
Result<std::uint64_t> run_due(db::Database& db, const std::filesystem::path& cwd,
                              const std::filesystem::path& root);

}  // namespace orv::automations
