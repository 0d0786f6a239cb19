// The error texts of the memory commands that read folders.
// Each is a context message: the failure it wraps stays beneath it as the
// cause (see util/errctx.h). Pure and thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orv::memory {

// The folder given to `mem scan`.
std::string scan_root_missing(const std::filesystem::path& path);
std::string scan_root_not_directory(const std::filesystem::path& path);
// A --glob or --exclude pattern of `mem scan` that does not compile.
std::string bad_glob_pattern(std::string_view pattern);
std::string bad_exclude_pattern(std::string_view pattern);

}  // namespace orv::memory
