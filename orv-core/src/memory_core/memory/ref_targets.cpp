// Finding on disk what the file-like citations of memory chunks point to.
// Only the project folder is searched: a citation is text that anyone could
// have written into a memory, so a path that is absolute or climbs out of
// the project is left unresolved rather than probed.
#include <algorithm>
#include <system_error>

#include "memory/refs.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::memory::refs {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSectionSign = "\xC2\xA7";

// True when `relative` names something below the project folder: not
// absolute, and no ".." that takes it above where it started.
bool stays_inside(const fs::path& relative) {
  if (relative.empty() || relative.has_root_path()) return false;
  int depth = 0;
  for (const auto& part : relative) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The path as stored in a target: relative to the project folder when it
// lies under it, else whole.
std::string target_text(const fs::path& full, const fs::path& project) {
  const std::string f = full.native();
  std::string prefix = project.native();
  if (!prefix.empty() && prefix.back() != fs::path::preferred_separator)
    prefix += fs::path::preferred_separator;
  if (f.starts_with(prefix) && f.size() > prefix.size())
    return util::path_text(fs::path(f.substr(prefix.size())));
  return util::path_text(full);
}

// The folder's entries, by name; an unreadable folder or entry gives fewer.
std::vector<fs::directory_entry> listing(const fs::path& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(*it);
  std::ranges::sort(out, {}, [](const fs::directory_entry& e) { return e.path().filename(); });
  return out;
}

bool is_dir_no_follow(const fs::directory_entry& e) {
  std::error_code ec;
  return e.is_directory(ec) && !e.is_symlink(ec);
}

std::optional<fs::path> find_memory_file(const std::string& raw, const fs::path& project) {
  if (!stays_inside(raw)) return std::nullopt;
  if (const fs::path direct = project / raw; entry_exists(direct)) return direct;
  for (const auto& entry : listing(project / ".claude" / "projects")) {
    if (const fs::path p = entry.path() / raw; entry_exists(p)) return p;
  }
  return std::nullopt;
}

// Depth first through PLANS, a folder's own files before its subfolders;
// the first file named exactly `raw` wins.
std::optional<fs::path> find_plan_file(const std::string& raw, const fs::path& project) {
  const fs::path plans = project / "PLANS";
  std::error_code ec;
  if (!fs::is_directory(plans, ec)) return std::nullopt;
  std::vector<fs::path> stack{plans};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    for (const auto& entry : listing(dir)) {
      const std::string name = entry.path().filename().string();
      if (is_dir_no_follow(entry)) {
        if (!name.starts_with('.') && name != "target" && name != "node_modules")
          stack.push_back(entry.path());
      } else if (name == raw) {
        return entry.path();
      }
    }
  }
  return std::nullopt;
}

// The first heading of a found plan that holds the section token or its
// anchor, as "<plan> — <heading>".
std::optional<std::string> find_section(const std::string& raw, const std::vector<fs::path>& plans,
                                        const fs::path& project) {
  std::string_view anchor = raw;
  while (anchor.starts_with(kSectionSign)) anchor.remove_prefix(kSectionSign.size());
  for (const auto& plan : plans) {
    auto text = util::read_file(plan);
    if (!text || !util::is_valid_utf8(*text)) continue;
    std::string_view rest = *text;
    while (!rest.empty()) {
      std::string_view line = util::next_line(rest);
      if (line.empty() || line.front() != '#') continue;
      if (!line.contains(raw) && !line.contains(anchor)) continue;
      while (line.starts_with('#')) line.remove_prefix(1);
      return target_text(plan, project) + " \xE2\x80\x94 " + std::string(util::trim(line));
    }
  }
  return std::nullopt;
}

}  // namespace

fs::path project_folder(const fs::path& workspace) {
  // "…/.orv/workspace/" names the same folder as "…/.orv/workspace"; its
  // last element is empty, so the trailing separators go first.
  fs::path folder = workspace;
  while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  const fs::path parent = folder.parent_path();
  if (folder.filename() == "workspace" && parent.filename() == ".orv" &&
      parent.has_parent_path()) {
    return parent.parent_path();
  }
  return workspace;
}

void resolve_file_targets(std::vector<MemoryRef>& refs, const fs::path& workspace) {
  const fs::path project = project_folder(workspace);
  std::vector<fs::path> found_plans;

  for (MemoryRef& ref : refs) {
    switch (ref.kind) {
      case RefKind::Source: {
        const fs::path file = ref.raw.substr(0, ref.raw.find(':'));
        if (stays_inside(file) && entry_exists(project / file)) ref.target = ref.raw;
        break;
      }
      case RefKind::Memory:
        if (auto p = find_memory_file(ref.raw, project)) ref.target = target_text(*p, project);
        break;
      case RefKind::Plan:
        if (auto p = find_plan_file(ref.raw, project)) {
          ref.target = target_text(*p, project);
          found_plans.push_back(*p);
        }
        break;
      case RefKind::Section:
      case RefKind::Sha:
      case RefKind::Issue:
        break;
    }
  }

  if (found_plans.empty()) return;
  for (MemoryRef& ref : refs) {
    if (ref.kind != RefKind::Section || ref.target) continue;
    if (auto t = find_section(ref.raw, found_plans, project)) ref.target = std::move(t);
  }
}

}  // namespace orv::memory::refs
