// `mem capture-ide --backfill-projects`: a one-time repair that stamps the
// console project on captured Claude Code conversations that have none,
// taking the project from the folder the session worked in (the
// transcript's own "cwd"). Memory chunks are not re-tagged.
//
// Blocks on the gateway database and the transcript files; keeps no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "util/error.h"

namespace orv::cli::mem {

// The counts of one backfill run, in their printed order.
struct BackfillReport {
  std::uint64_t transcripts = 0;            // transcript files looked at
  std::uint64_t conversations_matched = 0;  // whose conversation is in the gateway
  std::uint64_t tagged = 0;                 // got (on a dry run: would get) a project
  std::uint64_t already_tagged = 0;         // had a project already
  std::uint64_t no_project = 0;             // no cwd, or a cwd no project holds
  friend bool operator==(const BackfillReport&, const BackfillReport&) = default;

  // {"transcripts","conversations_matched","tagged","already_tagged",
  // "no_project"} in that order, indented by two spaces.
  std::string serialize() const;
};

// "[capture-ide backfill{ DRY RUN}] transcripts={} matched={} tagged={}
// already_tagged={} no_project={}" (no line end).
std::string backfill_line(const BackfillReport& report, bool dry_run);

// Walks every Claude Code transcript under ~/.claude/projects and, unless
// `dry_run`, sets project_id on its conversation in the gateway.db of
// `project_root` where that is still NULL. Errors: the gateway file missing
// or not opening; a failing update (updates made before it stay).
Result<BackfillReport> backfill_ide_projects(const std::filesystem::path& project_root,
                                             bool dry_run);

}  // namespace orv::cli::mem
