// The skill folder scan: roots, the SKILL.md walk, the legacy pass and the
// limit.
#include "skills_executor/scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>

#include "skills_executor/executor.h"
#include "util/text.h"
#include "skills_executor/skill_file.h"

namespace orv::skills_executor {

namespace fs = std::filesystem;

namespace {

// A path's components without empty and "." ones, so "a/b/" and "a/./b"
// are the path "a/b".
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = part.string();
    // Iterating "a/b/" yields "a", "b" and an empty last part, which is dropped here. A leading
    // "/" remains a part, so absolute and relative paths stay different. ".." and links are not
    // resolved.
    if (text.empty() || text == ".") continue;
    parts.push_back(text);
  }
  return parts;
}

// The error_code overload keeps an unreadable path from throwing; such a path counts as missing.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// A folder's entries sorted by name bytes; an unreadable folder has none.
std::vector<fs::directory_entry> sorted_entries(const fs::path& dir) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // A failed open or increment sets ec and ends the loop. Entries read before a failed increment
  // are kept.
  while (!ec && it != end) {
    entries.push_back(*it);
    it.increment(ec);
  }
  // Directory iteration has no defined order. Sorting makes repeated scans agree, which matters
  // because the skill limit cuts off whatever comes last.
  std::ranges::sort(entries, [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return entries;
}

// Follows links, so a link to a folder counts as a folder.
bool is_dir(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec) && !ec;
}

void diagnostic(const std::string& line) {
  if (diagnostics_on()) fmt::print(stderr, "{}\n", line);
}

}  // namespace

std::vector<fs::path> skill_roots(const SkillsExecutor& executor) {
  std::vector<fs::path> roots;
  if (entry_exists(executor.skills_dir())) roots.push_back(executor.skills_dir());
  const auto setting = gateway_setting("orv_external_skills_dirs");
  if (!setting) return roots;
  std::string_view rest = *setting;
  for (;;) {
    const auto colon = rest.find(':');
    // For the last piece colon is npos, and substr then takes all that remains.
    const std::string piece(util::trim(rest.substr(0, colon)));
    if (!piece.empty() && entry_exists(piece)) {
      // Compared with every root so far, the skills folder included. After "ext", the piece "ext/"
      // has the same components and is not added again.
      const auto key = components(piece);
      const bool listed =
          std::ranges::any_of(roots, [&](const fs::path& r) { return components(r) == key; });
      if (!listed) roots.emplace_back(piece);
    }
    // Must come before the next line: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would never end.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return roots;
}

Result<std::vector<fs::path>> skill_md_files(const fs::path& root) {
  auto found = find_skill_md_paths(root, /*leave_out_fork_base=*/false);
  if (!found) return fail(fmt::format("Glob error: {}", found.error().message()));
  return found;
}

std::vector<fs::path> legacy_skill_files(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& group : sorted_entries(root)) {
    if (!is_dir(group)) continue;
    for (const auto& entry : sorted_entries(group.path())) {
      const fs::path& file = entry.path();
      // The comparison is case-sensitive. SKILL.md belongs to the first pass, but "skill.md" is
      // taken here.
      if (is_dir(entry) || file.extension() != ".md" || file.filename() == "SKILL.md") continue;
      found.push_back(file);
    }
  }
  return found;
}

Result<std::vector<Skill>> scan_skill_dirs(SkillsExecutor& executor) {
  std::vector<Skill> accepted;
  for (const auto& root : skill_roots(executor)) {
    if (accepted.size() >= kMaxScannedSkills) break;
    auto files = skill_md_files(root);
    // One refused root ends the whole scan with an error, and skills accepted from earlier roots
    // are not returned.
    if (!files) return std::unexpected(files.error());
    for (const auto& file : *files) {
      // Tested before indexing, so with 1000 accepted the next file gets no registry row. The
      // warning needs such a further file: exactly 1000 skills in a single root pass without it.
      // Left-out skills do not count towards the limit.
      if (accepted.size() >= kMaxScannedSkills) {
        diagnostic(fmt::format("\u26A0\uFE0F  Warning: Reached max skills limit ({})",
                               kMaxScannedSkills));
        return accepted;
      }
      auto skill = index_skill_file(executor, file);
      if (!skill) {
        diagnostic(fmt::format("\u26A0\uFE0F  Warning: Failed to load skill from {}: {}",
                               util::quoted(file.string()), skill.error().chain()));
        // A file that cannot be loaded costs only itself; the scan goes on.
        continue;
      }
      // Comes after indexing on purpose: another platform's skill still gets its registry row and
      // is merely kept out of the result.
      if (!runs_on_this_platform(skill->platforms)) {
        diagnostic(fmt::format("[scan] skipped {} (platforms={}, current={})", skill->name,
                               bracketed_list(skill->platforms), kCurrentPlatform));
        continue;
      }
      if (loadable(executor, *skill)) accepted.push_back(std::move(*skill));
    }
    if (accepted.size() >= kMaxScannedSkills) break;
    for (const auto& file : legacy_skill_files(root)) {
      if (accepted.size() >= kMaxScannedSkills) return accepted;
      auto skill = index_skill_file(executor, file);
      if (!skill) {
        diagnostic(fmt::format("\u26A0\uFE0F  Warning: Failed to load legacy skill from {}: {}",
                               util::quoted(file.string()), skill.error().chain()));
        continue;
      }
      if (loadable(executor, *skill)) accepted.push_back(std::move(*skill));
    }
  }
  return accepted;
}

}  // namespace orv::skills_executor
