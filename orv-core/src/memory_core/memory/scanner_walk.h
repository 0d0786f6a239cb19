// The memory scanner's folder walk: every regular file under a root that
// passes the ignore rules and the command's globs.
//
// What is left out: hidden files and folders (a name that begins with "."),
// symbolic links (never followed), what ".ignore" files exclude (in the tree
// and in the root's parent folders), and, inside a git work tree, what its
// ".gitignore" files (the root's parent folders within the work tree
// included), its info/exclude file and the user's global excludes file
// exclude. An ignored folder is not entered. ".ignore" rules outrank
// ".gitignore" rules, a deeper file outranks a shallower one, and within one
// file the last matching line decides. A folder holding ".git" starts a work
// tree of its own.
//
// The globs come last: an exclude glob removes the files and folders it
// matches; when include globs are given, only files that match one of them
// are yielded (folders are still entered). Globs are relative to the root.
//
// Entries are visited in byte order of their names, a folder's contents
// where the folder stands. Unreadable folders and entries are passed over.
// Runs on the calling thread; holds no state between calls.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "memory/scanner_glob.h"
#include "util/error.h"

namespace orv::memory::scanner {

struct WalkRules {
  std::vector<GlobRule> include;
  std::vector<GlobRule> exclude;
  // The user's global git excludes file; nothing: found the way git finds it
  // (global_excludes_file).
  std::optional<std::filesystem::path> global_excludes;
};

// `core.excludesFile` of the user's git configuration ($XDG_CONFIG_HOME/git/
// config, or ~/.config/git/config, then ~/.gitconfig; the last one set wins,
// "~/" expanded), else $XDG_CONFIG_HOME/git/ignore, else
// ~/.config/git/ignore. `home` and `xdg_config_home` stand for $HOME and
// $XDG_CONFIG_HOME (empty: unset). Nothing when no home is known.
std::optional<std::filesystem::path> global_excludes_file(
    const std::filesystem::path& home, const std::filesystem::path& xdg_config_home);
// global_excludes_file of this process's environment.
std::optional<std::filesystem::path> global_excludes_file();

// Calls `each(path, relative)` for every file the rules let through, with
// `relative` the path below `root`. `root` should be canonical.
void walk_files(const std::filesystem::path& root, const WalkRules& rules,
                const std::function<void(const std::filesystem::path& path,
                                         const std::filesystem::path& relative)>& each);

}  // namespace orv::memory::scanner
