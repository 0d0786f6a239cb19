// The project root of one run: the folder the run sequence settles once, at
// start-up, by the runner's rule (project_root.h), and hands to every part
// that keeps files under it. Taking a Root rather than finding the folder
// again keeps the whole process on that one folder. A plain value.
#pragma once

#include <filesystem>

namespace orv::project {

struct Root {
  std::filesystem::path path;
  friend bool operator==(const Root&, const Root&) = default;
};

}  // namespace orv::project
