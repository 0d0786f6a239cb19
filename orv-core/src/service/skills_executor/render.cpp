// A skill rendered for the assistant that loads it; see render.h.
#include "skills_executor/render.h"

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "skills_executor/executor.h"
#include "skills_executor/inline_shell.h"
#include "util/secret_names.h"
#include "util/text.h"

namespace orv::skills_executor {
namespace {

// Builds the text an assistant gets for a skill: a header, the body, then its settings and
// supporting files. render_skill_content fixes the order: placeholders are filled before inline
// commands run, so a command can name the skill's folder, while settings, file names and header
// are joined afterwards and are not scanned for commands. Blocks with nothing to show are left
// out. No state is kept between calls, but the environment and the working directory are read on
// each one.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

std::string joined(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ", ")); }

// USER wins over USERNAME. A value that isn't valid UTF-8 is passed over as if it were unset.
std::optional<std::string> user_name() {
  for (const char* name : {"USER", "USERNAME"}) {
    const char* value = std::getenv(name);
    if (value && util::is_valid_utf8(value)) return std::string(value);
  }
  return std::nullopt;
}

std::string project_root_text() {
  // The error_code form keeps a working directory that was deleted from throwing; "." then stands
  // in.
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string(".") : util::path_text(cwd);
}

// The text entries of metadata.orv.config, in order.
std::vector<std::string> config_names(const Skill& skill) {
  // Declared outside the try, so names gathered before an exception are still returned.
  std::vector<std::string> names;
  if (!skill.metadata) return names;
  try {
    const YAML::Node& metadata = *skill.metadata;
    if (!metadata.IsMap()) return names;
    const YAML::Node orv = metadata["orv"];
    // Looking up a missing key in a const node gives an undefined node, and asking that for its
    // type would throw, so IsDefined comes first.
    if (!orv.IsDefined() || !orv.IsMap()) return names;
    const YAML::Node config = orv["config"];
    if (!config.IsDefined() || !config.IsSequence()) return names;
    for (const YAML::Node& entry : config)
      if (entry.IsScalar()) names.push_back(entry.Scalar());
  } catch (const YAML::Exception&) {
    // A value yaml-cpp cannot walk has no settings to show.
  }
  return names;
}

}  // namespace

std::filesystem::path skill_folder(const Skill& skill) {
  std::filesystem::path parent = skill.file_path.parent_path();
  // A bare file name such as SKILL.md has an empty parent path, which is no usable directory, so
  // "." replaces it.
  return parent.empty() ? std::filesystem::path(".") : parent;
}

std::string render_header(const Skill& skill) {
  // Name and description are written even when empty; the fields below get a line only when they
  // hold something.
  std::string out = fmt::format("# SKILL: {}\nDescription: {}\n", skill.name, skill.description);
  if (!skill.when_to_use.empty()) out += fmt::format("When to use: {}\n", skill.when_to_use);
  if (!skill.version.empty()) out += fmt::format("Version: {}\n", skill.version);
  if (!skill.required_tools.empty())
    out += fmt::format("Required Tools: {}\n", joined(skill.required_tools));
  if (!skill.allowed_tools.empty())
    out += fmt::format("Allowed Tools: {}\n", joined(skill.allowed_tools));
  if (!skill.disallowed_tools.empty())
    out += fmt::format("Disallowed Tools: {}\n", joined(skill.disallowed_tools));
  out += "\n## Skill Instructions:\n\n";
  return out;
}

std::string fill_placeholders(std::string text, std::string_view skill_dir,
                              std::string_view project_root) {
  // Has to run first: ${QUARN_SKILL_DIR} turns into ${ORV_SKILL_DIR} here and is filled by the
  // next call, so both spellings work.
  replace_all(text, "${QUARN_", "${ORV_");
  replace_all(text, "${ORV_SKILL_DIR}", skill_dir);
  replace_all(text, "${ORV_PROJECT_ROOT}", project_root);
  // Without a user name the placeholder stays in the text as written.
  if (const auto user = user_name()) replace_all(text, "${ORV_USER}", *user);
  return text;
}

std::string skill_config_block(const Skill& skill) {
  std::vector<std::string> lines;
  for (const std::string& name : config_names(skill)) {
    const auto value = gateway_setting(name);
    // The order decides the text: a name without a value shows (unset) even if it mentions a
    // secret word, and *value is reached only when there is one.
    std::string shown = !value                              ? std::string("(unset)")
                        : util::mentions_secret_word(name) ? std::string("(hidden)")
                                                           : *value;
    lines.push_back(fmt::format("  {} = {}", name, shown));
  }
  if (lines.empty()) return {};
  return fmt::format("\n\n[Skill config (from settings):\n{}\n]\n", fmt::join(lines, "\n"));
}

std::vector<std::filesystem::path> supporting_files(const std::filesystem::path& skill_dir) {
  std::vector<std::filesystem::path> files;
  for (const std::string_view folder : kSupportingFolders) {
    const std::filesystem::path dir = skill_dir / folder;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) continue;
    std::filesystem::directory_iterator it(dir, ec), end;
    // A folder that can't be opened is skipped, and the others are still listed.
    if (ec) continue;
    // increment reports a failure through ec instead of throwing, and the files found up to then
    // are kept.
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      // A separate code, so that one entry whose type can't be read is skipped without ending the
      // walk.
      std::error_code kind;
      if (!it->is_regular_file(kind) || kind) continue;
      // Stored relative to the skill's folder: a.md in folder x becomes x/a.md.
      files.push_back(std::filesystem::path(folder) / it->path().filename());
    }
  }
  return files;
}

std::string supporting_files_block(const std::filesystem::path& skill_dir) {
  std::vector<std::string> lines;
  for (const std::filesystem::path& file : supporting_files(skill_dir))
    lines.push_back(fmt::format("- {}", util::path_text(file)));
  if (lines.empty()) return {};
  return fmt::format("\n\n[Supporting files available:]\n{}\n", fmt::join(lines, "\n"));
}

std::string render_skill_content(const Skill& skill, const RenderOptions& options) {
  const std::filesystem::path folder = skill_folder(skill);
  std::string body = fill_placeholders(skill.content, util::path_text(folder), project_root_text());
  // Blocks the caller while commands run one after another: three that hang cost about 15 seconds
  // at 5 seconds each.
  body = expand_inline_commands(body, folder, options.inline_shell);
  body += skill_config_block(skill);
  body += supporting_files_block(folder);
  // The header joins last, so a placeholder in a name or description stays as written.
  return render_header(skill) + body;
}

}  // namespace orv::skills_executor
