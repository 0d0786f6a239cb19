// `skill audit`: the read-only health check of the skills on disk — every
// skill validated, a dry run of the trigger sync and one of the sidecar
// cache — in one report. Writes no file and no row.
#pragma once

#include <filesystem>

#include "skill_commands/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_commands {

// Runs the three checks over `skills_root` in turn, their reports nested in
// the audit's on `out`; a failed check never stops the next. Errors: "audit
// found issues — see report above" or the sink's.
Status audit(db::Database& db, const std::filesystem::path& skills_root, const TextSink& out);

}  // namespace orv::skill_commands
