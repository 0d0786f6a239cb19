// Presence from the file system alone: the folder, the repository folder's
// name as the project, and the branch named in the repository's HEAD file.
#include "brain/presence.h"

#include <fstream>
#include <system_error>

#include "util/text.h"

namespace orv::brain {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> first_line(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The nearest folder, from `start` up, that holds a ".git" entry.
std::optional<fs::path> repository_root(const fs::path& start) {
  std::error_code ec;
  for (fs::path dir = start;; dir = dir.parent_path()) {
    if (fs::exists(dir / ".git", ec)) return dir;
    if (dir == dir.parent_path() || dir.empty()) return std::nullopt;
  }
}

// The git folder of a repository: ".git" itself, or the folder a ".git"
// file points at ("gitdir: <path>", as linked worktrees and submodules
// have), relative to the repository folder when not absolute.
std::optional<fs::path> git_dir(const fs::path& root) {
  const fs::path dot_git = root / ".git";
  std::error_code ec;
  if (fs::is_directory(dot_git, ec)) return dot_git;
  const auto line = first_line(dot_git);
  constexpr std::string_view kPrefix = "gitdir:";
  if (!line || !line->starts_with(kPrefix)) return std::nullopt;
  const fs::path target(std::string(util::trim(std::string_view(*line).substr(kPrefix.size()))));
  if (target.empty()) return std::nullopt;
  return target.is_absolute() ? target : root / target;
}

// The branch of "ref: refs/heads/<branch>"; a detached HEAD has none.
std::optional<std::string> head_branch(const fs::path& git) {
  const auto line = first_line(git / "HEAD");
  if (!line) return std::nullopt;
  constexpr std::string_view kRef = "ref:";
  if (!line->starts_with(kRef)) return std::nullopt;
  std::string_view ref = util::trim(std::string_view(*line).substr(kRef.size()));
  constexpr std::string_view kHeads = "refs/heads/";
  if (!ref.starts_with(kHeads)) return std::nullopt;
  ref.remove_prefix(kHeads.size());
  if (ref.empty()) return std::nullopt;
  return std::string(ref);
}

std::optional<std::string> folder_name(const fs::path& dir) {
  const std::string name = util::path_text(dir.filename());
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

Result<Presence> Presence::detect(const fs::path& working_folder) {
  std::error_code ec;
  if (working_folder.empty() || !fs::is_directory(working_folder, ec)) {
    return fail("presence: working folder " + util::path_text(working_folder) + " is not a folder");
  }
  fs::path folder = fs::absolute(working_folder, ec).lexically_normal();
  if (ec) folder = working_folder;
  // lexically_normal keeps a trailing separator as an empty file name.
  if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) {
    folder = folder.parent_path();
  }

  Presence presence;
  presence.cwd = util::path_text(working_folder);
  const auto root = repository_root(folder);
  presence.project_name = folder_name(root.value_or(folder));
  if (root) {
    if (const auto git = git_dir(*root)) presence.git_branch = head_branch(*git);
  }
  return presence;
}

}  // namespace orv::brain
