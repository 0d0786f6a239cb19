// Small routines that command handlers of several families share: the JSON
// failure exit of the commands whose callers parse their output, and two
// folder probes. No state.
#pragma once

#include <filesystem>
#include <string>

#include "util/error.h"

namespace orv::cli {

// Prints {"error":"<message: causes>","ok":false} and a line end on
// standard output and ends the process with exit code 1, so that a caller
// reading the command's JSON always gets one object, also on failure. The
// exit code stays 1 even when nobody reads standard output any more.
[[noreturn]] void json_error(const Error& error);

// The path of memory.db inside `folder` as text (bytes that are not UTF-8
// become U+FFFD).
std::string memory_db_path_text(const std::filesystem::path& folder);

// Proves `folder` can be written: creates it with its parents, writes
// ".write-probe-<pid>" holding "ok" inside it and deletes that file. The
// first failing step's error is returned; the probe file stays behind only
// when the delete fails.
Status probe_folder_writable(const std::filesystem::path& folder);

}  // namespace orv::cli
