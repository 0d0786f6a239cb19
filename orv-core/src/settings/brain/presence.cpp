// Presence from the file system alone. The branch is read the way git finds
// it: the repository is looked for from the folder upwards (a ".git" folder,
// a ".git" file pointing elsewhere, or a bare repository), and HEAD names a
// branch only when that branch has a commit, as git's own answer does.
#include "brain/presence.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "brain/git_tool.h"
#include "util/text.h"

namespace orv::brain {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> first_line(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  return std::string(util::trim(line));
}

bool is_object_id(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A repository's own folder and the folder it shares objects and refs with
// (another only for a linked worktree, named by its "commondir" file).
struct GitDir {
  fs::path own;
  fs::path common;
};

std::optional<GitDir> as_git_dir(const fs::path& suspect) {
  std::error_code ec;
  GitDir dir{suspect, suspect};
  if (const auto common = first_line(suspect / "commondir"); common && !common->empty()) {
    const fs::path p(*common);
    dir.common = p.is_absolute() ? p : suspect / p;
  }
  if (!fs::is_directory(dir.common / "objects", ec) || !fs::is_directory(dir.common / "refs", ec))
    return std::nullopt;
  const auto head = first_line(suspect / "HEAD");
  if (!head || !(head->starts_with("ref: refs/") || is_object_id(*head))) return std::nullopt;
  return dir;
}

// The repository git would use in `start`; nothing outside one, and
// nothing for a ".git" file git itself refuses.
std::optional<GitDir> find_git_dir(const fs::path& start) {
  std::error_code ec;
  if (const char* env = std::getenv("GIT_DIR"); env != nullptr && *env != '\0') {
    const fs::path p(env);
    return as_git_dir(p.is_absolute() ? p : start / p);
  }
  for (fs::path dir = start;; dir = dir.parent_path()) {
    const fs::path dot_git = dir / ".git";
    if (fs::is_regular_file(dot_git, ec)) {
      const auto line = first_line(dot_git);
      constexpr std::string_view kPrefix = "gitdir:";
      if (!line || !line->starts_with(kPrefix)) return std::nullopt;
      const fs::path target(std::string(util::trim(std::string_view(*line).substr(kPrefix.size()))));
      if (target.empty()) return std::nullopt;
      return as_git_dir(target.is_absolute() ? target : dir / target);
    }
    if (fs::is_directory(dot_git, ec)) {
      if (auto found = as_git_dir(dot_git)) return found;
    }
    if (auto bare = as_git_dir(dir)) return bare;
    if (dir == dir.parent_path() || dir.empty()) return std::nullopt;
  }
}

bool packed_ref_exists(const fs::path& common, std::string_view ref) {
  std::ifstream in(common / "packed-refs", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == '^') continue;
    const std::size_t space = line.find(' ');
    if (space != std::string::npos && util::trim(std::string_view(line).substr(space + 1)) == ref)
      return true;
  }
  return false;
}

// Whether `ref` leads to a commit id, through at most a few symbolic refs.
bool ref_resolves(const GitDir& git, std::string ref) {
  for (int hops = 0; hops < 5; ++hops) {
    const auto loose = first_line(git.common / ref);
    if (!loose) return packed_ref_exists(git.common, ref);
    if (is_object_id(*loose)) return true;
    if (!loose->starts_with("ref: ")) return false;
    ref = std::string(util::trim(std::string_view(*loose).substr(5)));
  }
  return false;
}

std::string abbreviated(std::string_view ref) {
  for (const std::string_view prefix : {"refs/heads/", "refs/tags/", "refs/remotes/", "refs/"}) {
    if (ref.starts_with(prefix)) return std::string(ref.substr(prefix.size()));
  }
  return std::string(ref);
}

std::optional<std::string> branch_at(const fs::path& folder) {
  std::error_code ec;
  fs::path start = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  const auto git = find_git_dir(start);
  if (!git) return std::nullopt;
  const auto head = first_line(git->own / "HEAD");
  if (!head) return std::nullopt;
  if (is_object_id(*head)) return "HEAD";
  const std::string ref(util::trim(std::string_view(*head).substr(5)));
  if (!ref_resolves(*git, ref)) return std::nullopt;
  return abbreviated(ref);
}

// The last component, as a path of "a/b/", "a/b/." or "a/b" all have it.
std::optional<std::string> last_component(fs::path path) {
  while (path.has_relative_path() && (path.filename().empty() || path.filename() == ".")) {
    path = path.parent_path();
  }
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return util::path_text(name);
}

}  // namespace

std::optional<std::string> activity_of_branch(std::string_view branch) {
  const std::string lower = util::to_lower(branch);
  const auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  if (has("bug") || has("fix")) return "Debugging";
  if (has("test")) return "Testing";
  if (has("feat")) return "Feature";
  return std::nullopt;
}

Result<Presence> Presence::detect(const fs::path& working_folder) {
  std::error_code ec;
  if (working_folder.empty() || !fs::is_directory(working_folder, ec)) {
    return fail("presence: working folder " + util::path_text(working_folder) + " is not a folder");
  }
  Presence presence;
  presence.cwd = util::path_text(working_folder);
  presence.git_branch = git_available() ? branch_at(working_folder) : std::optional<std::string>("");
  presence.project_name = last_component(working_folder);
  if (!presence.project_name && presence.git_branch) presence.project_name = "unknown";
  if (presence.git_branch) presence.activity_type = activity_of_branch(*presence.git_branch);
  return presence;
}

}  // namespace orv::brain
