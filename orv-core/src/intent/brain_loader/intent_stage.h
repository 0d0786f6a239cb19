// The intent stage's own steps around BrainLoader::process_intent: the
// throttled update check and its marker file, the "log:" work-log command
// and the context a sentence carries to its tool calls (presence, workspace
// block, recalled memories).
//
// The functions read the environment and the file system afresh on each
// call; thread-safe as far as the loader is.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brain_loader/loader.h"
#include "brain_loader/records.h"

namespace orv::brain_loader {

// `.orv/last_update_check` under the install's project root (as the updater
// finds it from this executable); under the home folder when no root is
// found, else under the working folder, else under ".".
std::filesystem::path update_check_marker_path();

// Whether an update check is due at `now`: not when the marker holds an
// RFC 3339 time less than 12 hours (in whole seconds) before `now`, nor
// when that time lies after `now`. When it is due the marker is rewritten
// with `now` (its folder created, owner only); write errors are ignored, so
// an unwritable marker leaves every sentence due.
bool claim_update_check(const std::filesystem::path& marker,
                        std::chrono::system_clock::time_point now);

// The message of a work-log command: the query must begin with exactly
// "log:"; every directly repeated "log:" goes, then the white space at both
// ends. None for any other query.
std::optional<std::string> work_log_message(std::string_view query);

// A fresh context for one sentence, with `session_id`, the presence of the
// working folder, the workspace block and up to five memories recalled for
// `query` (scope and project from ORV_BRAIN_MEMORY_ACTIVE_SCOPE and
// ORV_BRAIN_MEMORY_ACTIVE_PROJECT when set and not empty). A folder whose
// presence cannot be detected is said on standard error and leaves all
// three empty; a failed render or recall leaves its own part empty.
ExecutionContextPtr build_sentence_context(BrainLoader& loader, std::string_view query,
                                           const std::optional<std::string>& session_id);

}  // namespace orv::brain_loader
