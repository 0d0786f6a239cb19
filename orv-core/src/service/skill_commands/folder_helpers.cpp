/*
 * Finds skill files below a folder and copies folder trees. The lookup by name goes through the
 * list from find_skill_md_files and reads each file's front matter until one fits. The copy
 * recurses through copy_tree, which carries a list of the folders it is currently inside, so that
 * a link back to one of them ends in an error instead of endless recursion.
 */
#include "skill_commands/folder_helpers.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "skill_commands/frontmatter.h"
#include "skills_executor/skill_file.h"
#include "util/text.h"

namespace orv::skill_commands {
namespace {

Error fs_error(std::string_view step, const std::filesystem::path& path, const std::error_code& ec) {
  return Error(fmt::format("{} {}: {}", step, util::path_text(path), ec.message()));
}

}  // namespace

Result<std::vector<std::filesystem::path>> find_skill_md_files(const std::filesystem::path& root) {
  return skills_executor::find_skill_md_paths(root, /*leave_out_fork_base=*/true);
}

Result<std::optional<std::filesystem::path>> find_skill_by_name(const std::filesystem::path& root,
                                                                 std::string_view name) {
  auto files = find_skill_md_files(root);
  if (!files) return fail(files.error());
  // The first file that fits by either test wins, so an earlier folder name beats a later front
  // matter name. A file whose front matter cannot be loaded can still be found by its folder.
  for (const auto& file : *files) {
    if (auto front = load_frontmatter(file); front && front->text("name") == name) return file;
    if (file.parent_path().filename().native() == name) return file;
  }
  // No match is a success holding an empty optional, which keeps it apart from a failed search.
  return std::optional<std::filesystem::path>{};
}

bool is_skill_md(const std::filesystem::path& path) {
  // filename() of "a/.." is "..", which names no file.
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return false;
  const std::string& text = name.native();
  return util::is_valid_utf8(text) && util::ascii_iequals(text, "SKILL.md");
}

namespace {

using FolderId = std::pair<dev_t, ino_t>;

// `ancestors` are the real folders being copied above this one: a folder link
// back to one of them would never end, and fails instead.
Status copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                 std::vector<FolderId>& ancestors) {
  namespace fs = std::filesystem;
  // Leaves the list as this call found it, however the call ends.
  struct Restore {
    std::vector<FolderId>& list;
    std::size_t size;
    ~Restore() { list.resize(size); }
  } restore{ancestors, ancestors.size()};
  std::error_code ec;
  struct stat st {};
  // stat follows links, and device and inode together identify a folder whatever path led to it.
  // If stat fails, nothing is added to the list and opening the folder below reports the error.
  if (::stat(source.c_str(), &st) == 0) {
    const FolderId id{st.st_dev, st.st_ino};
    // Only folders above this one are compared, so two links side by side to the same folder are
    // both copied.
    if (std::ranges::find(ancestors, id) != ancestors.end()) {
      return fail(fmt::format("link loop at {}", util::path_text(source)));
    }
    ancestors.push_back(id);
  }
  // symlink_status looks at the destination itself, so a link standing there counts as present and
  // no folder is created.
  if (!fs::exists(fs::symlink_status(destination, ec))) {
    fs::create_directories(destination, ec);
    if (ec) return fail(fs_error("create", destination, ec));
  }
  fs::directory_iterator it(source, ec);
  if (ec) return fail(fs_error("list", source, ec));
  for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) return fail(fs_error("list", source, ec));
    const fs::path& from = it->path();
    const fs::path to = destination / from.filename();
    // Follows links, so a linked folder is copied as a real folder with its contents.
    if (fs::is_directory(from, ec)) {
      if (auto ok = copy_tree(from, to, ancestors); !ok) return ok;
      continue;
    }
    // Existing files are replaced, while files found only in the destination stay. A failure stops
    // the copy and leaves what was already copied in place.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(fs_error("copy", from, ec));
  }
  return {};
}

}  // namespace

Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination) {
  std::vector<FolderId> ancestors;
  return copy_tree(source, destination, ancestors);
}

}  // namespace orv::skill_commands
