// Owner-only folders; see private_dir.h.
#include "util/private_dir.h"

#include <sys/stat.h>

#include <cerrno>

namespace orv::util {

namespace fs = std::filesystem;

std::error_code create_private_dir(const fs::path& dir) {
  // "a/.orv/" names the same folder as "a/.orv"; its parent is "a".
  const fs::path target = dir.has_filename() ? dir : dir.parent_path();
  std::error_code ec;
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return ec;
  }
  // Made 0700 by mkdir itself, never chmod-ed afterwards: there is no moment
  // at which the folder is open to others.
  if (::mkdir(target.c_str(), 0700) == 0) return {};
  const int err = errno;
  if (err == EEXIST && fs::is_directory(target, ec)) return {};
  return {err, std::generic_category()};
}

}  // namespace orv::util
