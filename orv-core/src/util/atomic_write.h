// Whole-file writes that readers in other processes never see half done.
//
// The bytes go to a temporary file in the target's folder, are flushed to
// the disk (fsync) and the temporary file is then renamed over the target,
// so a reader opens either the old file or the new one. The temporary name
// is unique per call (name, process id, sequence number), so two writers
// that race without a lock cannot mix their bytes in one temporary file; the
// last rename wins whole. Thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace orv::util {

// Replaces (or creates) `path` with `bytes`. An existing target's access
// mode is carried over to the new file; a new file gets 0666 less the
// umask. The folder must exist. On failure the target is unchanged, the
// temporary file is removed, and the error reads "writing <path>" over the
// failed step and the system's reason. A symbolic link at `path` is replaced
// by the new file, not written through.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Creates `path` holding `bytes` only when no entry of that name exists:
// true when this call created it, false when something was already there
// (left untouched). The file appears whole (written aside, then linked into
// place), so a concurrent writer's file is never overwritten or seen empty.
// Errors as for write_file_atomically.
Result<bool> create_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace orv::util
