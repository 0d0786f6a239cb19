// The error texts of the memory commands that read folders.
// Each is a context message: the failure it wraps stays beneath it as the
// cause (see util/errctx.h). Pure and thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace orv::memory {

// The folder given to `mem scan`.
std::string scan_root_missing(const std::filesystem::path& path);

}  // namespace orv::memory
