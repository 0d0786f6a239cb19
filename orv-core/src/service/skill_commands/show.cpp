// skill show.
#include "skill_commands/show.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <system_error>
#include <vector>

#include "skills_executor/executor.h"
#include "util/text.h"

namespace orv::skill_commands {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 4> kCompanionFolders = {"references", "templates", "scripts",
                                                               "assets"};

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// The files directly inside the companion folders of `folder`, in folder
// order and then as the listing gives them, each relative to `folder`.
std::vector<std::string> supporting_files(const fs::path& folder) {
  std::vector<std::string> files;
  for (std::string_view sub : kCompanionFolders) {
    const fs::path dir = folder / sub;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      if (!fs::is_regular_file(it->path(), entry_ec)) continue;
      const fs::path relative = it->path().lexically_relative(folder);
      files.push_back(relative.empty() ? it->path().string() : relative.string());
    }
  }
  return files;
}

}  // namespace

Status show(std::shared_ptr<db::Database> db, const fs::path& skills_root, std::string_view name,
            const TextSink& out) {
  skills_executor::SkillsExecutor executor(skills_root, std::move(db));
  auto found = skills_executor::find_skill(executor, name);
  if (!found)
    return fail(fmt::format("could not load skill '{}': {}", name, found.error().chain()));
  const skills_executor::Skill& skill = *found;

  const auto line = [&](const std::string& text) { return write_line(out, text); };
  std::vector<std::string> head = {
      "# " + skill.name,
      "Description: " + skill.description,
      "Version:     " + skill.version,
      "File:        " + skill.file_path.string(),
      "Hash:        " + skill.content_hash,
  };
  if (!skill.required_tools.empty()) head.push_back("Required:    " + joined(skill.required_tools));
  if (!skill.platforms.empty()) head.push_back("Platforms:   " + joined(skill.platforms));
  for (const std::string& text : head)
    if (auto s = line(text); !s) return s;

  const fs::path folder = skill.file_path.parent_path();
  if (const std::vector<std::string> files = supporting_files(folder); !files.empty()) {
    if (auto s = line(fmt::format("\nSupporting files ({}):", files.size())); !s) return s;
    for (const std::string& file : files)
      if (auto s = line("  - " + file); !s) return s;
  }
  const fs::path actions = folder / "actions.json";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(actions, ec)))
    if (auto s = line(fmt::format("\nactions.json: present ({})", actions.string())); !s) return s;

  const std::string_view preview = util::utf8_prefix(skill.content, kShowPreviewBytes);
  if (auto s = out(fmt::format("\n--- content preview ({} of {} bytes) ---\n", preview.size(),
                               skill.content.size()));
      !s)
    return s;
  if (auto s = out(preview); !s) return s;
  if (preview.size() < skill.content.size()) return out("\n... (truncated)\n");
  return {};
}

}  // namespace orv::skill_commands
