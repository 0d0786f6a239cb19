// A path as the text key of a file below a folder: relative to the folder
// when it lies in it, its components joined by "/". Pure and thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace orv::util {

// `path` relative to `base` when it lies under it by whole components (a
// trailing "/" on either counts for nothing), else the whole path; each
// component as text (sequences that are not UTF-8 replaced), joined by "/".
// Never fails.
std::string relative_slash_path(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace orv::util
