// `skill update NAME`: the fork <skills>/forks/<NAME> takes in the current
// upstream SKILL.md and actions.json of the catalogue entry it came from, by
// a three-way merge per file (the local file, its .fork-base baseline, the
// new upstream text) through `git merge-file`; conflicts stay in the local
// file as 10-character markers. .fork.json then records the new digest; a
// clean update ends with the trigger sync. Nothing of the skill is run. One
// update of a fork at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "skill_commands/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_commands {

struct MergeOptions {
  // The program run as git: looked up on PATH without a "/".
  std::string git = "git";
  // Past this a merge is killed with its process group.
  std::chrono::seconds time_limit{60};
};

// Merges `upstream` into the local file `local` against the baseline file
// `base` with `git merge-file -p --marker-size=10` (system git config, the
// file-system monitor and hooks off, standard input closed); the upstream
// text waits in a file of a private temporary folder removed on every way
// out. The merged text replaces `local` through the atomic write. Answers
// the number of conflict blocks (0: clean). Errors: "git merge-file failed
// to spawn: {}", "git merge-file timed out after {}s on {}", "git merge-file
// unexpected exit on {}" (255, beyond 127, or a signal), the file system's.
Result<int> merge_file(const std::filesystem::path& local, const std::filesystem::path& base,
                       std::string_view upstream, std::string_view file_name, const MergeOptions& options);

// Updates the fork `name` below `skills_root`; the report (and a clean
// update's sync report) go to `out`. Errors: "no fork found at {}",
// ".fork.json missing — not an orv fork", the read and JSON errors,
// ".fork.json missing upstream_id", ".fork.json missing
// upstream_sha_at_fork", the index fetch's, "catalog index missing entries",
// "upstream_id '{}' no longer in catalog", "entry missing sha256", "entry
// missing source", "source.url missing", "source.ref missing",
// "source.path_in_repo missing", the raw-file base's, merge_file's, the
// file system's, the sync's.
Status update_fork(db::Database& db, const std::filesystem::path& skills_root, std::string_view name,
                   const TextSink& out, const MergeOptions& merge = {});

}  // namespace orv::skill_commands
