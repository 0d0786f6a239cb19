// The folders a walk has entered, by device and inode, so that a walk which
// follows folder links enters no folder twice and a link cycle ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <utility>

namespace orv::util {

class VisitedDirs {
 public:
  // True when the folder `path` (links followed) is seen for the first time,
  // and it is then remembered; false when it was seen before or cannot be
  // examined (gone, no access).
  bool first_visit(const std::filesystem::path& path);

 private:
  std::set<std::pair<dev_t, ino_t>> seen_;
};

}  // namespace orv::util
