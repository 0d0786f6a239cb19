/*
 * Identifies a folder by the device and inode that stat reports, so a link and its target match.
 */
#include "util/visited_dirs.h"

#include <sys/stat.h>

namespace orv::util {

bool VisitedDirs::first_visit(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return seen_.emplace(st.st_dev, st.st_ino).second;
}

}  // namespace orv::util
