// Every entry below a folder with what it holds, to show that a run changed
// nothing: a file's bytes, "<folder>" for a folder, "-> target" for a link.
// Needs nothing of the program. Tests only.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace orv::testing {

inline std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      out[rel] = "<folder>";
    } else {
      out[rel] = read_file(it->path());
    }
  }
  return out;
}

}  // namespace orv::testing
