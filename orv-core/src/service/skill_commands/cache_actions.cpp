// skill cache-actions.
#include "skill_commands/cache_actions.h"

#include <fmt/format.h>

#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include "skill_commands/folder_helpers.h"
#include "skill_commands/frontmatter.h"
#include "skills_executor/skill_file.h"
#include "util/atomic_write.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::skill_commands {
namespace fs = std::filesystem;
namespace {

// Skills whose inline blocks stay where they are.
constexpr std::array<std::string_view, 7> kPreserved = {
    "mcp-builder",       "deep-thinking",      "create-a-skill",       "skill-development",
    "user-flow-control", "install-mcp-server", "new-user-walkthrough",
};

// The front matter's name when it is a string, else the folder's name.
std::string skill_name_of(const fs::path& skill_md, std::string_view text) {
  if (auto front = parse_frontmatter_text(text))
    if (std::optional<std::string> name = front->text("name")) return *name;
  return util::path_text(skill_md.parent_path().filename());
}

bool present(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

struct Unparseable {
  std::string name;
  std::string error;
};

struct Eligible {
  fs::path sidecar;
  std::string name;
};

}  // namespace

std::optional<std::string_view> extract_inline_actions(std::string_view text) {
  constexpr std::string_view kMarker = "AGENT_ACTIONS:";
  const std::size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + kMarker.size();
  const std::size_t end = text.find("-->", from);
  if (end == std::string_view::npos) return std::nullopt;
  return util::trim(text.substr(from, end - from));
}

Status cache_actions(const fs::path& skills_root, bool apply, const TextSink& out) {
  std::error_code ec;
  if (!fs::is_directory(skills_root, ec))
    return fail(fmt::format("skills directory not found: {}", skills_root.string()));
  auto files = find_skill_md_files(skills_root);
  if (!files) return fail(files.error());

  std::size_t found = 0;
  std::vector<std::string> cached, preserved;
  std::vector<Unparseable> unparseable;
  std::vector<Eligible> eligible;
  for (const fs::path& file : *files) {
    auto text = skills_executor::read_skill_file(file);
    if (!text) return fail(text.error());
    const std::optional<std::string_view> block = extract_inline_actions(*text);
    if (!block) continue;
    ++found;
    std::string name = skill_name_of(file, *text);
    if (std::ranges::find(kPreserved, name) != kPreserved.end()) {
      preserved.push_back(std::move(name));
      continue;
    }
    fs::path sidecar = file.parent_path() / "actions.json";
    if (present(sidecar)) {
      cached.push_back(std::move(name));
      continue;
    }
    if (auto parsed = util::parse_json(*block); !parsed)
      unparseable.push_back({std::move(name), parsed.error().chain()});
    else
      eligible.push_back({std::move(sidecar), std::move(name)});
  }

  std::string report = fmt::format(
      "skill cache-actions — scanned {} SKILL.md\n"
      "  inline AGENT_ACTIONS found: {}\n"
      "  already cached (sidecar exists):  {}\n"
      "  preservation list (skip by §0.1): {}\n"
      "  unparseable inline JSON:          {}\n"
      "  → eligible to cache:              {}\n",
      files->size(), found, cached.size(), preserved.size(), unparseable.size(), eligible.size());
  if (!unparseable.empty()) {
    report += "\nUnparseable:\n";
    for (const Unparseable& entry : unparseable)
      report += fmt::format("  {} — {}\n", entry.name, entry.error);
  }
  if (!eligible.empty()) {
    report += "\nEligible:\n";
    for (const Eligible& entry : eligible)
      report += fmt::format("  {} → {}\n", entry.name, entry.sidecar.string());
  }
  if (!apply) report += "\n(dry-run; pass --apply to write sidecars)\n";
  if (auto s = out(report); !s) return s;
  if (!apply) return {};

  std::size_t written = 0;
  for (const Eligible& entry : eligible) {
    auto text = skills_executor::read_skill_file(entry.sidecar.parent_path() / "SKILL.md");
    if (!text) return fail(text.error());
    const std::optional<std::string_view> block = extract_inline_actions(*text);
    if (!block) return fail(fmt::format("AGENT_ACTIONS missing from {} on re-read", entry.name));
    auto parsed = util::parse_json(*block);
    if (!parsed) return fail(parsed.error());
    // A sidecar that appeared since the scan is someone else's: left alone.
    auto created = util::create_file_atomically(entry.sidecar, parsed->dump(2) + "\n");
    if (!created) return fail(created.error());
    if (*created) ++written;
  }
  return out(fmt::format("\nWrote {} actions.json sidecar(s).\n", written));
}

}  // namespace orv::skill_commands
