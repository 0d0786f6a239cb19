// skill install: a local folder or a catalogue entry.
#include "skill_commands/install.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "skill_commands/catalog.h"
#include "skill_commands/fetch.h"
#include "skill_commands/folder_helpers.h"
#include "skill_commands/forks.h"
#include "skill_commands/frontmatter.h"
#include "skill_commands/trigger_sync.h"
#include "util/atomic_write.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::skill_commands {
namespace fs = std::filesystem;
namespace {

// Installs a skill from a local folder or from a catalogue entry, then registers its triggers in
// the database. The shape of the source text alone picks the route. Both routes check the name,
// refuse one already in the skills tree, refuse an occupied destination, and only then write,
// local folders under "installed" and catalogue skills under "catalog". The catalogue route also
// reads an index and compares a SHA-256 of the fetched texts before anything is written. Both end
// in finish, and an error in a required step is returned at once.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // occupying the destination; following the link would report nothing there.
  return fs::exists(fs::symlink_status(path, ec));
}

// The checks both forms make before writing: the name is free in the whole
// skills tree.
Status check_not_installed(const fs::path& skills_root, std::string_view name) {
  // The result has two layers: an error means the search itself failed, while an empty value means
  // the name is free.
  auto hit = find_skill_by_name(skills_root, name);
  if (!hit) return fail(hit.error());
  if (*hit) return fail(fmt::format("skill '{}' already installed — uninstall first", name));
  return {};
}

Status finish(db::Database& db, const fs::path& skills_root, std::string_view name, const fs::path& target,
              const TextSink& out) {
  if (auto s = write_line(out, fmt::format("Installed '{}' → {}", name, util::path_text(target))); !s) return s;
  if (auto s = write_line(out, "Running sync to register triggers in intent_mappings..."); !s) return s;
  // The files are in place by now, so an error from the sync is returned without undoing them.
  return sync_triggers(db, skills_root, false, out);
}

Status install_local(db::Database& db, const fs::path& skills_root, std::string_view source,
                     const TextSink& out) {
  const fs::path folder{std::string(source)};
  std::error_code ec;
  // With the error code overload a missing path gives false instead of throwing, so it gets the
  // same message as a plain file.
  if (!fs::is_directory(folder, ec)) return fail(fmt::format("source is not a directory: {}", source));
  const fs::path skill_md = folder / "SKILL.md";
  if (!fs::is_regular_file(skill_md, ec))
    return fail(fmt::format("source does not contain SKILL.md: {}", util::path_text(folder)));
  auto front = load_frontmatter(skill_md);
  if (!front) return fail(front.error());
  const std::optional<std::string> raw_name = front->text("name");
  if (!raw_name) return fail("source SKILL.md frontmatter missing 'name'");
  // The trimmed name is the one used for the checks, the lookup and the folder, so stray spaces in
  // the front matter cannot lead to two spellings.
  const std::string name(util::trim(*raw_name));
  if (name.empty()) return fail("source SKILL.md 'name' is empty");
  // Must come before the name is joined to a path, where a separator or ".." could lead out of the
  // skills tree.
  if (auto s = check_skill_name_from(name, source); !s) return s;
  if (auto s = check_not_installed(skills_root, name); !s) return s;

  const fs::path target = skills_root / "installed" / name;
  // The earlier check looks for a skill by name; this one catches anything else that already
  // occupies the folder.
  if (exists_at(target)) return fail(fmt::format("destination already exists: {}", util::path_text(target)));
  // create_directories also returns false when the folder already exists, so the error code is
  // what decides.
  if (fs::create_directories(target, ec); ec)
    return fail(fmt::format("create {}: {}", util::path_text(target), ec.message()));
  if (auto s = copy_dir_recursive(folder, target); !s) return s;
  return finish(db, skills_root, name, target, out);
}

Status install_from_catalog(db::Database& db, const fs::path& skills_root, std::string_view id,
                            const TextSink& out) {
  const std::string index_url = catalog_url();
  if (auto s = write_line(out, fmt::format("Fetching catalog index from {}...", index_url)); !s) return s;
  // The printed address is the plain one; the fetch uses a variant meant to get past caches.
  auto index_text = fetch_text(cache_busted(index_url));
  if (!index_text) return fail(index_text.error().context("could not fetch catalog index"));
  auto index = util::parse_json(*index_text);
  if (!index) return fail(fmt::format("catalog index is not valid JSON: {}", index.error().message()));
  // The order matters: contains must hold before the lookup, since operator[] on a non-const
  // object would add a missing key as null.
  if (!index->is_object() || !index->contains("entries") || !(*index)["entries"].is_array())
    return fail("catalog index missing 'entries' array");
  const nlohmann::json& entries = (*index)["entries"];
  const std::optional<nlohmann::json> found = find_index_entry(entries, id);
  if (!found)
    return fail(fmt::format("catalog id '{}' not found in index ({} entries)", id, entries.size()));
  const nlohmann::json& entry = *found;

  // Every field the install needs is read before the skill itself is requested, so an incomplete
  // entry fails with its own message.
  const auto skill_name = string_member(entry, "skill_name");
  if (!skill_name) return fail(fmt::format("catalog entry '{}' missing skill_name", id));
  const auto expected_sha = string_member(entry, "sha256");
  if (!expected_sha) return fail(fmt::format("catalog entry '{}' missing sha256", id));
  const auto source_it = entry.find("source");
  if (source_it == entry.end() || !source_it->is_object())
    return fail(fmt::format("catalog entry '{}' missing source", id));
  const auto url = string_member(*source_it, "url");
  if (!url) return fail(fmt::format("catalog entry '{}' source.url missing", id));
  const auto ref = string_member(*source_it, "ref");
  if (!ref) return fail(fmt::format("catalog entry '{}' source.ref missing", id));
  const auto path_in_repo = string_member(*source_it, "path_in_repo");
  if (!path_in_repo) return fail(fmt::format("catalog entry '{}' source.path_in_repo missing", id));

  // The name comes from the index and becomes a folder name below, so it passes the same check as
  // a local one.
  if (auto s = check_skill_name_from(*skill_name, id); !s) return s;
  if (auto s = write_line(out, fmt::format("Resolved {} → {} @ {} ({})", id, *skill_name, *ref, *path_in_repo));
      !s)
    return s;
  if (auto s = check_not_installed(skills_root, *skill_name); !s) return s;

  // The list only informs the person: entries that are not strings are skipped, and a missing tool
  // does not stop the install.
  std::vector<std::string> tools;
  if (const auto mcp = entry.find("requires_mcp"); mcp != entry.end() && mcp->is_array())
    for (const auto& tool : *mcp)
      if (tool.is_string()) tools.push_back(tool.get<std::string>());
  if (!tools.empty()) {
    if (auto s = write_line(out, fmt::format("Required MCP tools: {}", fmt::join(tools, ", "))); !s) return s;
    if (auto s = write_line(out, "  (presence not auto-checked; verify with `orv-core all-tools` if unsure)"); !s)
      return s;
  }

  auto base = github_raw_base(*url, *ref);
  if (!base) return fail(base.error());
  const std::string skill_url = fmt::format("{}/{}/SKILL.md", *base, *path_in_repo);
  if (auto s = write_line(out, fmt::format("Fetching {}...", skill_url)); !s) return s;
  auto skill_text = fetch_text(skill_url);
  if (!skill_text) return fail(skill_text.error().context("could not fetch SKILL.md"));
  // A skill without actions.json upstream is the common case: any failure
  // here means there is none.
  auto actions_text = fetch_text(fmt::format("{}/{}/actions.json", *base, *path_in_repo));

  // The hash runs over SKILL.md and then actions.json with nothing between them, so the index
  // value must be made in that order. If the index counted an actions.json whose fetch failed
  // here, the sums differ and the install stops.
  util::Sha256 digest;
  digest.update(*skill_text);
  if (actions_text) digest.update(*actions_text);
  const std::string actual = digest.hex();
  // This compares text, so the index must write the hex digits in the same letter case as hex()
  // does.
  if (actual != *expected_sha)
    return fail(fmt::format("sha256 mismatch for {} — index={}, actual={}", id, *expected_sha, actual));
  if (auto s = write_line(out, fmt::format("✓ sha256 verified ({}…)", actual.substr(0, 12))); !s) return s;

  const fs::path target = skills_root / "catalog" / *skill_name;
  if (exists_at(target)) return fail(fmt::format("destination already exists: {}", util::path_text(target)));
  std::error_code ec;
  if (fs::create_directories(target, ec); ec)
    return fail(fmt::format("create {}: {}", util::path_text(target), ec.message()));
  // Writes the very text that was hashed, without fetching it again.
  if (auto s = util::write_file_atomically(target / "SKILL.md", *skill_text); !s) return s;
  if (actions_text)
    if (auto s = util::write_file_atomically(target / "actions.json", *actions_text); !s) return s;
  return finish(db, skills_root, *skill_name, target, out);
}

}  // namespace

// An id needs a dot but no slash, backslash or leading dot: "team.deploy" is an id, while
// "deploy", "./team.deploy" and "/srv/x.y" are local. A folder in the current directory with a dot
// in its name must therefore be given with "./" in front.
bool is_catalog_id(std::string_view source) {
  return !source.empty() && source.front() != '.' && source.front() != '/' &&
         source.find_first_of("/\\") == std::string_view::npos && source.find('.') != std::string_view::npos;
}

Status install(db::Database& db, const fs::path& skills_root, std::string_view source, const TextSink& out) {
  // There is no fallback between the routes: an id not found in the index is an error, even if a
  // folder of that name exists.
  if (is_catalog_id(source)) return install_from_catalog(db, skills_root, source, out);
  return install_local(db, skills_root, source, out);
}

}  // namespace orv::skill_commands
