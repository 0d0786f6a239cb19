/*
 * Installs a skill from a folder, a markdown file or an http(s) address. Each kind of source is
 * first reduced to one file on disk, an address by fetching it into a private temporary folder, so
 * that reading and adapting are the same for all. The adapted name is then checked against what is
 * installed, the files are written below "imported", and the trigger sync runs last, when the new
 * folder is complete.
 */
#include "skill_commands/import.h"

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "skill_commands/fetch.h"
#include "skill_commands/folder_helpers.h"
#include "skill_commands/import_sources.h"
#include "skill_commands/private_temp.h"
#include "skill_commands/trigger_sync.h"
#include "skills_executor/render.h"
#include "skills_executor/skill_file.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::skill_commands {
namespace {

namespace fs = std::filesystem;

// A plain file-name component: not empty, not "." or "..", no "/" or "\",
// no drive prefix.
bool plain_component(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  if (segment.find_first_of("/\\") != std::string_view::npos) return false;
  // Joined to a path on Windows, a segment with a drive prefix could replace the staging folder
  // instead of extending it.
  return !(segment.size() >= 2 && segment[1] == ':');
}

struct StagedNames {
  std::string folder = "url";
  std::string file = "SKILL.md";
};

// Where an address's file is staged: its last path segment when that names a
// markdown file, in a folder named after the segment before it.
StagedNames staged_names(std::string_view url) {
  // With no query or fragment the search gives npos, and the whole address is kept.
  url = url.substr(0, url.find_first_of("?#"));
  std::size_t slashes = 0, at = 0;
  for (; at < url.size() && slashes < 3; ++at)
    if (url[at] == '/') ++slashes;
  const std::string_view path = slashes == 3 ? url.substr(at) : std::string_view{};
  std::vector<std::string_view> segments;
  if (slashes == 3) {
    for (std::size_t start = 0;;) {
      // Empty segments are kept on purpose of the last-two rule below: "review/" gives "review"
      // and "", so the file name stays SKILL.md and the folder is review.
      const auto end = path.find('/', start);
      segments.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  StagedNames names;
  if (!segments.empty()) {
    const std::string_view last = segments.back();
    const std::string lower = util::ascii_lower(last);
    // Only the comparison ignores case; "Notes.MD" is staged under that very spelling.
    if (plain_component(last) && lower.size() > 2 && lower.ends_with(".md")) names.file = std::string(last);
  }
  if (segments.size() >= 2 && plain_component(segments[segments.size() - 2]))
    names.folder = std::string(segments[segments.size() - 2]);
  return names;
}

fs::path without_trailing_separator(fs::path path) {
  path = path.lexically_normal();
  // "/tmp/" has no file name and becomes "/tmp", as path equality tells the two apart. A bare root
  // has no relative part and is left alone.
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

Status fs_failure(std::string_view step, const fs::path& path, const std::error_code& ec) {
  return fail(fmt::format("{} {}: {}", step, util::path_text(path), ec.message()));
}

Status copy_companions(const fs::path& from, const fs::path& destination) {
  std::error_code ec;
  for (const std::string_view name : skills_executor::kSupportingFolders) {
    // A folder that is absent, or cannot be examined, is skipped without an error; only a failing
    // copy stops the import.
    if (!fs::is_directory(from / name, ec)) continue;
    if (auto ok = copy_dir_recursive(from / name, destination / name); !ok) return ok;
  }
  const fs::path actions = from / "actions.json";
  if (fs::is_regular_file(actions, ec)) {
    auto bytes = util::read_file(actions);
    if (!bytes) return fail(bytes.error().context(fmt::format("read {}", util::path_text(actions))));
    if (auto ok = util::write_file_atomically(destination / "actions.json", *bytes); !ok) return ok;
  }
  return {};
}

}  // namespace

Status import_skill(db::Database& db, const fs::path& skills_root, std::string_view source, const TextSink& out) {
  const bool url = source.starts_with("http://") || source.starts_with("https://");
  std::optional<PrivateTempFolder> staging;  // removed on every way out
  fs::path source_file;
  std::error_code ec;
  if (url) {
    // Fetching comes before the folder is made, so a failed fetch has nothing to remove.
    auto body = fetch_text(source);
    if (!body) return fail(fmt::format("URL fetch failed: {}", body.error().chain()));
    auto folder = PrivateTempFolder::create("ld4-import-");
    if (!folder) return fail(folder.error());
    staging.emplace(std::move(*folder));
    const StagedNames names = staged_names(source);
    const fs::path holder = staging->path() / names.folder;
    // create_directory also returns false for a folder that already exists, without setting `ec`;
    // only both together mean failure.
    if (!fs::create_directory(holder, ec) && ec) return fs_failure("create", holder, ec);
    source_file = holder / names.file;
    if (auto ok = util::write_file_atomically(source_file, *body); !ok) return ok;
  } else {
    const fs::path path(source);
    if (fs::is_directory(path, ec)) {
      source_file = path / "SKILL.md";
      if (!fs::is_regular_file(source_file, ec))
        return fail(fmt::format("source dir has no SKILL.md: {}", util::path_text(path)));
    } else if (fs::is_regular_file(path, ec)) {
      source_file = path;
    } else {
      return fail(fmt::format("source not found: {}", source));
    }
  }

  auto text = skills_executor::read_skill_file(source_file);
  if (!text) return fail(text.error());
  // The path matters beyond messages: file and folder names are the fallback when the text gives
  // no usable name.
  auto skill = adapt_import_source(*text, source_file);
  if (!skill) return fail(skill.error());

  if (auto ok = write_line(out, fmt::format("Detected format: {}", source_format_name(skill->format))); !ok) return ok;
  if (auto ok = write_line(out, fmt::format("Source: {}", source)); !ok) return ok;
  for (const auto& warning : skill->warnings)
    if (auto ok = write_line(out, fmt::format("  ⚠ {}", warning)); !ok) return ok;

  // Two answers in one: an error means the search itself failed, a value inside means the name is
  // taken.
  auto taken = find_skill_by_name(skills_root, skill->name);
  if (!taken) return fail(taken.error());
  if (*taken) return fail(fmt::format("skill '{}' already installed — uninstall first", skill->name));
  const fs::path destination = skills_root / "imported" / skill->name;
  // Checked apart from the name, because create_directories accepts an existing folder and the
  // import would then mix its files with those already there.
  if (fs::exists(destination, ec))
    return fail(fmt::format("destination already exists: {}", util::path_text(destination)));

  fs::create_directories(destination, ec);
  if (ec) return fs_failure("create", destination, ec);
  if (auto ok = util::write_file_atomically(destination / "SKILL.md", skill->content); !ok) return ok;

  // A fetched file's folder holds nothing else of the source; a file lying
  // directly in the temporary folder has no companions of its own.
  const fs::path holder = source_file.parent_path();
  // For /tmp/notes.md the siblings are unrelated files, so a "scripts" folder in /tmp must not be
  // taken along. Both sides are normalised alike to make them comparable.
  const bool in_temp_folder =
      without_trailing_separator(fs::absolute(holder, ec)) == without_trailing_separator(temp_folder());
  if (!url && !in_temp_folder) {
    if (auto ok = copy_companions(holder, destination); !ok) return ok;
  }
  // Removes the staged copy before the sync starts; from here on `source_file` may name a file
  // that is gone. Does nothing for a local source.
  staging.reset();

  if (auto ok = write_line(out, fmt::format("Imported '{}' → {}", skill->name, util::path_text(destination))); !ok)
    return ok;
  if (auto ok = write_line(out, "Running sync to register triggers in intent_mappings..."); !ok) return ok;
  return sync_triggers(db, skills_root, /*dry_run=*/false, out);
}

}  // namespace orv::skill_commands
