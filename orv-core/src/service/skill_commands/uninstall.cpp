// skill uninstall.
#include "skill_commands/uninstall.h"

#include <fmt/format.h>

#include <system_error>

#include "db/database.h"
#include "skill_commands/folder_helpers.h"
#include "skill_commands/forks.h"
#include "skills_registry/registry.h"

namespace orv::skill_commands {
namespace fs = std::filesystem;
namespace {

// Whether two paths name one folder: the same file when both exist, else the
// same absolute, normal form.
bool same_folder(const fs::path& a, const fs::path& b) {
  // equivalent follows links, so a link to the folder counts as the folder. It gives false on an
  // error, such as a missing path, and then the names decide: "/a/b/../c" and "/a/c" are equal.
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal();
}

}  // namespace

Status uninstall(db::Database& db, const fs::path& skills_root, std::string_view name,
                 const TextSink& out) {
  // The archived copy is named after NAME: it must stay one folder name.
  if (auto s = check_skill_folder_name(name); !s) return s;
  auto found = find_skill_by_name(skills_root, name);
  if (!found) return fail(found.error());
  // Two levels: the outer one tells that the search failed, the inner one that it found nothing.
  if (!*found) return fail(fmt::format("skill '{}' not found", name));
  const fs::path& skill_md = **found;
  if (!skill_md.has_parent_path())
    return fail(fmt::format("skill path has no parent: {}", skill_md.string()));
  const fs::path folder = skill_md.parent_path();
  // A SKILL.md lying directly in the root has the root as its parent; moving that would take all
  // the skills away at once.
  if (same_folder(folder, skills_root))
    return fail(fmt::format("refusing to archive the skills folder itself: {}", folder.string()));
  if (!skills_root.has_parent_path())
    return fail(fmt::format("skills root has no parent: {}", skills_root.string()));

  // Beside the root, not below it, so a search of the root no longer meets archived skills:
  // "/x/skills" gives "/x/archive/disabled-skills".
  const fs::path archive = skills_root.parent_path() / "archive" / "disabled-skills";
  std::error_code ec;
  fs::create_directories(archive, ec);
  if (ec) return fail(fmt::format("create {}: {}", archive.string(), ec.message()));
  const fs::path destination = archive / std::string(name);
  // Checked without following links, so a dangling link blocks the move too. On POSIX systems a
  // rename would silently replace an empty folder.
  if (fs::exists(fs::symlink_status(destination, ec)))
    return fail(fmt::format("archive destination already exists: {}", destination.string()));
  fs::rename(folder, destination, ec);
  if (ec)
    return fail(fmt::format("rename {} → {} failed: {}", folder.string(), destination.string(),
                            ec.message()));
  if (auto s = write_line(out, fmt::format("Moved {} → {}", folder.string(), destination.string()));
      !s)
    return s;

  // Rows are pruned only after the move succeeded, so a failed rename leaves the routes in place.
  // A failure from here on does not move the folder back.
  auto triggers = db.delete_skill_intent_mappings(name);
  if (!triggers)
    return fail(fmt::format("intent_mappings prune failed: {}", triggers.error().chain()));
  if (auto s =
          write_line(out, fmt::format("Pruned {} intent_mappings row(s) for '{}' (all priorities).",
                                      *triggers, name));
      !s)
    return s;
  auto rows = skills_registry::delete_skill_rows(db, name);
  if (!rows) return fail(fmt::format("skills_registry prune failed: {}", rows.error().chain()));
  return write_line(out,
                    fmt::format("Removed {} registry/embedding row(s) for '{}'.", *rows, name));
}

}  // namespace orv::skill_commands
