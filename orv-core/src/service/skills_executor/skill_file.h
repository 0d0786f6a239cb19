// A skill file on disk (SKILL.md, or a legacy <group>/<name>.md): its front
// matter as the index reads it, its body, the name it takes from its path
// and the hash that identifies a version of it. Pure functions and plain
// values, safe on any thread; only read_skill_file and load_skill_file touch
// the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace YAML {
class Node;
}

namespace orv::skills_executor {

// The name this system runs as in a skill's `platforms` list.
inline constexpr std::string_view kCurrentPlatform = "linux";

// The largest skill file that is read, in bytes (4 MiB).
inline constexpr std::uintmax_t kMaxSkillFileBytes = 4u * 1024u * 1024u;

// The front matter as the index reads it. Texts take any YAML scalar as
// written (an unquoted 1.0 is "1.0", a lone ~ is "~"); lists are sequences of
// scalars. `metadata` is the value as read, null (an empty pointer) when the
// key is absent.
struct SkillMetadata {
  std::string name;
  std::string description;
  std::string version = "1.0.0";
  std::vector<std::string> required_tools;
  std::string when_to_use;
  std::vector<std::string> allowed_tools;
  std::vector<std::string> disallowed_tools;
  std::vector<std::string> platforms;
  std::shared_ptr<const YAML::Node> metadata;
};

// One skill file as loaded: its front matter (`name` never empty: the one
// from its path when the front matter names none) and its body. Copies share
// `metadata`, which is never changed.
struct Skill : SkillMetadata {
  // The body after the front matter, trimmed at both ends.
  std::string content;
  // The path the file was read from, as given.
  std::filesystem::path file_path;
  // content_hash(content).
  std::string content_hash;
};

struct ParsedSkillFile {
  SkillMetadata meta;
  std::string body;  // trimmed
};

// Splits a skill file's text into its front matter and body and reads the
// front matter. Errors: "Skill file missing YAML frontmatter (must start with
// ---)", "Invalid YAML frontmatter - missing closing ---", "Failed to parse
// YAML frontmatter: {}" (a YAML error, a wrong type, a repeated key, not a
// mapping, an empty front matter or a second document).
Result<ParsedSkillFile> parse_frontmatter(std::string_view text);

// The name of a skill whose front matter names none: the parent folder's name
// for a file named exactly "SKILL.md", else the file name without its
// extension; "unknown" when that is empty or not valid UTF-8.
std::string skill_name_from_path(const std::filesystem::path& path);

// SHA-256 of the body's bytes, 64 lower-case hexadecimal digits.
std::string content_hash(std::string_view body);

// True when a skill with this `platforms` list runs here: the list is empty
// or holds kCurrentPlatform exactly.
bool runs_on_this_platform(const std::vector<std::string>& platforms);

// The file's text. Errors, the path in double quotes (backslash and quote
// escaped): "Failed to read skill file {}: {}" with the system's message,
// "... not valid UTF-8", or "...: larger than 4 MiB".
Result<std::string> read_skill_file(const std::filesystem::path& path);

// Reads, splits and parses one file into a Skill: the front matter's name or
// the name from its path, the body and its hash. `required_tools` is the
// front matter's list as written (detection is the indexer's).
Result<Skill> load_skill_file(const std::filesystem::path& path);

// Every file named exactly "SKILL.md" at any depth below `root` (the root
// itself included, hidden folders too), sorted by path component by
// component. Folder links are followed, each real folder entered once, so a
// link loop ends. Unreadable entries are passed over; a missing root gives an
// empty list. With `leave_out_fork_base`, paths with a component ".fork-base"
// are left out. Fails with the pattern error of check_pattern_root.
Result<std::vector<std::filesystem::path>> find_skill_md_paths(const std::filesystem::path& root,
                                                               bool leave_out_fork_base);

// Fails with "Pattern syntax error near position {}: invalid range pattern"
// when `root` as text holds a "[" that no "]" closes, the one root a search
// pattern built from it cannot hold; else success.
Status check_pattern_root(const std::filesystem::path& root);

// A Skill from a parsed file read at `path`.
Skill make_skill(ParsedSkillFile parsed, const std::filesystem::path& path);

}  // namespace orv::skills_executor
