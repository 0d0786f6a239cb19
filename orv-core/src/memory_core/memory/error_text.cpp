// The wording of this module's context messages.
#include "memory/error_text.h"

#include "util/text.h"

namespace orv::memory {

// Each message is a fixed lead followed by the offending value. Paths go through util::path_text,
// which makes undisplayable bytes printable; patterns are appended byte for byte.
std::string scan_root_missing(const std::filesystem::path& path) {
  return "scan root does not exist: " + util::path_text(path);
}

std::string scan_root_not_directory(const std::filesystem::path& path) {
  return "scan root is not a directory: " + util::path_text(path);
}

std::string bad_glob_pattern(std::string_view pattern) {
  return "bad --glob pattern: " + std::string(pattern);
}

std::string bad_exclude_pattern(std::string_view pattern) {
  return "bad --exclude pattern: " + std::string(pattern);
}

}  // namespace orv::memory
