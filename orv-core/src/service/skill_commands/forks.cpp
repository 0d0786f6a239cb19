// skill fork and skill diff.
#include "skill_commands/forks.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <optional>
#include <system_error>

#include "process/spawn.h"
#include "skill_commands/folder_helpers.h"
#include "skill_commands/frontmatter.h"
#include "skill_commands/trigger_sync.h"
#include "skills_executor/skill_file.h"
#include "user_time/time_text.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/json_instances.h"
#include "util/path_characters.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::skill_commands {
namespace fs = std::filesystem;
namespace {

// The error_code overload does not throw: a path that cannot be examined counts as no regular
// file. Links are followed, so a link to a regular file passes.
bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Works like regular_file_at: a failed lookup reads as "no folder", and a link to a folder counts
// as one.
bool folder_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Gives file-system failures one shape, the step, the path and the system's text, as in "create
// /srv/skills/forks/cat: Permission denied".
Status fs_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return fail(fmt::format("{} {}: {}", what, path.string(), ec.message()));
}

// "imported_from.upstream_id" when the front matter holds it as a string,
// else "orv." and the name.
std::string upstream_id(const FrontMatter& front, std::string_view name) {
  try {
    const YAML::Node& mapping = front.node();
    const YAML::Node imported = mapping["imported_from"];
    // Looking up a missing key in a const node gives an undefined node, and asking that for its
    // type throws, so IsDefined has to come first. A plain value such as "imported_from:
    // hub.gamma" is no map and falls through to the default.
    if (imported.IsDefined() && imported.IsMap()) {
      const YAML::Node id = imported["upstream_id"];
      // A number such as 12 gives no text here, so the default id is used for it as well.
      if (id.IsDefined())
        if (std::optional<std::string> text = yaml_string(id)) return *text;
    }
  } catch (const YAML::Exception&) {
    // A value yaml-cpp cannot look into is no upstream id.
  }
  return "orv." + std::string(name);
}

// A path as the `diff` program is given it: its text, or /dev/null when it
// has no UTF-8 form.
std::string diff_argument(const fs::path& path) {
  const std::string& text = path.native();
  return util::is_valid_utf8(text) ? text : std::string("/dev/null");
}

}  // namespace

Status check_skill_folder_name(std::string_view name) {
  // The name is later joined to the skills root. Joining an absolute path with "/" would drop the
  // root altogether, and ".." would climb out of it. Only the whole names "." and ".." are
  // refused, so "..x" passes.
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find_first_of("/\\") == std::string_view::npos &&
                     !util::has_control_character(name);
  if (!plain) return fail(fmt::format("refusing unsafe skill name {}", name));
  return {};
}

Status check_skill_name_from(std::string_view name, std::string_view from) {
  // A letter followed by a colon is enough, so "C:" and "c:x" are both refused while "1:x" is not.
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  // The trim catches names made of blanks only, which the folder check accepts. The folder check's
  // own message is dropped in favour of one that quotes the name and tells its source.
  if (drive || util::trim(name).empty() || !check_skill_folder_name(name))
    return fail(fmt::format("refusing unsafe skill name {} from {}", util::quoted(name), from));
  return {};
}

// All reading and parsing comes before the first folder is made, so a refusal up to that point
// leaves the disk as it was. The catalogue copy is moved only after the fork, its baseline and its
// record are written; a failure before the move leaves the catalogue skill in place, but the fork
// folder then blocks another attempt.
Status fork(db::Database& db, const fs::path& skills_root, std::string_view name, const TextSink& out) {
  if (auto s = check_skill_folder_name(name); !s) return s;
  const fs::path catalog = skills_root / "catalog" / name;
  if (!folder_at(catalog))
    return fail(fmt::format(
        "skill '{}' not installed under skills/catalog/. Install first with `orv-core skill "
        "install orv.<id>`",
        name));
  const fs::path fork_dir = skills_root / "forks" / name;
  std::error_code ec;
  // symlink_status looks at the entry itself, so even a link whose target is gone counts as an
  // existing fork.
  if (fs::exists(fs::symlink_status(fork_dir, ec)))
    return fail(fmt::format("fork already exists at {}", fork_dir.string()));

  // One read: the front matter is taken from the bytes the baseline keeps.
  auto skill_bytes = skills_executor::read_skill_file(catalog / "SKILL.md");
  if (!skill_bytes) return fail(skill_bytes.error());
  auto front = parse_frontmatter_text(*skill_bytes);
  if (!front) return fail(front.error());
  const std::string upstream = upstream_id(*front, name);
  const fs::path catalog_actions = catalog / "actions.json";
  // Decided once, so the digest and the baseline agree on whether actions.json belongs to the
  // skill.
  const bool has_actions = regular_file_at(catalog_actions);
  util::Sha256 digest;
  // The digest runs over the bytes of SKILL.md and then those of actions.json, with nothing
  // between them. Changing this order or adding a separator would give other values than those in
  // existing .fork.json records.
  digest.update(*skill_bytes);
  if (has_actions) {
    auto actions = util::read_file(catalog_actions);
    if (!actions) return fail(actions.error());
    digest.update(*actions);
  }
  const std::string sha = digest.hex();

  // create_directories also returns false when the folder is already there, so the error code is
  // tested and not the result.
  if (fs::create_directories(fork_dir, ec); ec) return fs_error("create", fork_dir, ec);
  if (auto s = copy_dir_recursive(catalog, fork_dir); !s) return s;
  const fs::path base = fork_dir / ".fork-base";
  if (fs::create_directories(base, ec); ec) return fs_error("create", base, ec);
  if (auto s = util::write_file_atomically(base / "SKILL.md", *skill_bytes); !s) return s;
  if (has_actions) {
    fs::copy_file(catalog_actions, base / "actions.json", fs::copy_options::overwrite_existing, ec);
    if (ec) return fs_error("copy", catalog_actions, ec);
  }

  // The record keeps the full digest of 64 hex digits; the report below shows only its first 16.
  const nlohmann::json info{{"forked_at", user_time::rfc3339_utc_text(std::chrono::system_clock::now())},
                            {"skill_name", std::string(name)},
                            {"upstream_id", upstream},
                            {"upstream_sha_at_fork", sha}};
  if (auto s = util::write_file_atomically(fork_dir / ".fork.json", info.dump(2)); !s) return s;

  if (auto s = out(fmt::format("Forked '{}' → {}\n  upstream_id: {}\n  base sha:    {}\n", name,
                               fork_dir.string(), upstream, sha.substr(0, 16)));
      !s)
    return s;

  // The root is made absolute first because a relative "skills" has an empty parent: with /srv/orv
  // as the working folder it becomes /srv/orv/skills and the parent /srv/orv. The parent of "/" is
  // "/" itself, which the comparison below refuses.
  const fs::path parent = fs::absolute(skills_root, ec).parent_path();
  if (ec || parent.empty() || parent == fs::absolute(skills_root, ec))
    return fail("skills root has no parent");
  // The archive lies beside the skills root, not below it, so a search of the skills tree does not
  // come across the archived copy.
  const fs::path archive = parent / "archive" / "disabled-skills";
  if (fs::create_directories(archive, ec); ec) return fs_error("create", archive, ec);
  const fs::path archived = archive / fmt::format("{}.catalog-pre-fork", name);
  // A rename cannot replace a folder that has files in it, so an archive left by an earlier fork
  // of this name makes the move fail and is kept.
  if (fs::rename(catalog, archived, ec); ec) return fs_error("move", catalog, ec);
  if (auto s = out(fmt::format("  catalog copy archived → {}\n", archived.string())); !s) return s;

  // Runs last, when the fork is complete and the catalogue copy is gone from the tree that the
  // sync is given.
  return sync_triggers(db, skills_root, false, out);
}

Status diff(const fs::path& skills_root, std::string_view name, const TextSink& out) {
  if (auto s = check_skill_folder_name(name); !s) return s;
  const fs::path fork_dir = skills_root / "forks" / name;
  if (!folder_at(fork_dir)) return fail(fmt::format("no fork at {}", fork_dir.string()));
  const fs::path base = fork_dir / ".fork-base";
  if (!folder_at(base))
    return fail(fmt::format("no baseline at {} — not a properly forked skill", base.string()));

  bool compared = false;
  for (const std::string_view file : {"SKILL.md", "actions.json"}) {
    const fs::path theirs = base / file;
    const fs::path ours = fork_dir / file;
    // A file is passed over only when both sides lack it; one that was added or removed in the
    // fork still gets its header and its run of diff.
    if (!regular_file_at(theirs) && !regular_file_at(ours)) continue;
    compared = true;
    if (auto s = out(fmt::format("=== {} ===\n", file)); !s) return s;
    process::SpawnOptions options;
    options.argv = {"diff", "-u", diff_argument(theirs), diff_argument(ours)};
    options.register_child = true;
    auto child = process::spawn(options);
    // A diff program that cannot be started is reported in the output and the loop goes on to the
    // next file, so it does not fail the command. Only the sink's errors do.
    if (child) {
      (void)child->wait();  // a difference exits 1: the status is not the command's
    } else if (auto s = out(fmt::format("  diff failed: {}\n", child.error().chain())); !s) {
      return s;
    }
    if (auto s = out("\n"); !s) return s;
  }
  // Having neither file on either side is a message and a success, not an error.
  if (!compared) return out(fmt::format("No files to diff in {}\n", fork_dir.string()));
  return {};
}

}  // namespace orv::skill_commands
