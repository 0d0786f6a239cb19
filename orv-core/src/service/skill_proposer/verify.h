// Verification of a skill's workflow before it may be promoted: its steps
// against the MCP catalogue, its {{VAR}} references, its parallel groups and
// joins, and (with ORV_SKILL_VERIFY_LIVE=1) a live run of its read-only
// steps through the program's own `call`. The verdict is stored in the
// registry and the audit log, then reported to the sink.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "skills_registry/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_proposer {

// How the live probe runs its children: the program to run (the running
// executable when unset) and the time each child gets.
struct ProbeOptions {
  std::optional<std::filesystem::path> program;
  std::uint64_t limit_secs = 60;
};

// Verifies the skill `name` and reports to `out`. Succeeds on a pass and
// when the registry has no such skill (after a notice); a fail returns
// "verify FAIL for '{name}': {issues joined by "; "}". A database error or a
// failed write to `out` is returned as is.
Status verify_skill(db::Database& db, std::string_view name, const skills_registry::TextSink& out,
                    const ProbeOptions& probe = {});

}  // namespace orv::skill_proposer
