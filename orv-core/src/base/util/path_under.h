// Whether a path lies in a folder, by whole path components: "/a/bc" is
// not in "/a/b". Both paths are brought to the same form first, so "." and
// ".." segments, doubled and trailing separators count for what they name.
#pragma once

#include <filesystem>

namespace orv::util {

// How both paths are resolved before they are compared.
enum class PathForm {
  Lexical,   // lexically_normal: no file-system access, links taken as written
  Resolved,  // weakly_canonical: links of the existing part followed
};

// Whether the folder itself counts as lying in it.
enum class FolderItself { Included, Excluded };

// True when `path` is `folder` (if `itself` says so) or lies beneath it. A
// path that cannot be resolved (PathForm::Resolved) lies nowhere.
bool path_under(const std::filesystem::path& path, const std::filesystem::path& folder,
                PathForm form = PathForm::Lexical, FolderItself itself = FolderItself::Included);

}  // namespace orv::util
