// skill show.
#include "skill_commands/show.h"

#include <fmt/format.h>

#include <string>
#include <system_error>
#include <vector>

#include "skills_executor/executor.h"
#include "skills_executor/render.h"
#include "util/text.h"

namespace orv::skill_commands {
namespace fs = std::filesystem;
namespace {

// The separator goes in only once there is text before it: {"a", "b"} gives "a, b" and an empty
// list gives "".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

Status show(std::shared_ptr<db::Database> db, const fs::path& skills_root, std::string_view name,
            const TextSink& out) {
  skills_executor::SkillsExecutor executor(skills_root, std::move(db));
  auto found = skills_executor::find_skill(executor, name);
  if (!found)
    return fail(fmt::format("could not load skill '{}': {}", name, found.error().chain()));
  // A reference into `found`, which therefore has to outlive every use below.
  const skills_executor::Skill& skill = *found;

  const auto line = [&](const std::string& text) { return write_line(out, text); };
  // These lines are written even when a value is empty; the two lists below get a line only when
  // they have items.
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
  if (const auto files = skills_executor::supporting_files(folder); !files.empty()) {
    if (auto s = line(fmt::format("\nSupporting files ({}):", files.size())); !s) return s;
    for (const fs::path& file : files)
      if (auto s = line("  - " + file.string()); !s) return s;
  }
  const fs::path actions = folder / "actions.json";
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present. A missing entry is no error, just no line.
  if (fs::exists(fs::symlink_status(actions, ec)))
    if (auto s = line(fmt::format("\nactions.json: present ({})", actions.string())); !s) return s;

  // The heading gives the size really kept, not the limit: a text of 120 ASCII bytes reads "120 of
  // 120 bytes".
  const std::string_view preview = util::utf8_prefix(skill.content, kShowPreviewBytes);
  if (auto s = out(fmt::format("\n--- content preview ({} of {} bytes) ---\n", preview.size(),
                               skill.content.size()));
      !s)
    return s;
  if (auto s = out(preview); !s) return s;
  // The preview is written as it is, without an added line end, so the marker brings its own.
  // Equal sizes mean nothing was cut, and then no marker follows.
  if (preview.size() < skill.content.size()) return out("\n... (truncated)\n");
  return {};
}

}  // namespace orv::skill_commands
