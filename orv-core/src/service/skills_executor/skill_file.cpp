/*
 * Turns a skill file on disk into a Skill, and finds such files under a folder. load_skill_file
 * runs the stages in order: a bounded read, a split at the two --- markers, the YAML typed field
 * by field, then a Skill whose missing name comes from its path and whose hash covers the trimmed
 * body. A failure at one stage ends the load and comes back as an error Result. The folder search
 * is separate: it checks the root's text as a pattern, then walks the tree and returns paths
 * without opening the files.
 */
#include "skills_executor/skill_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "util/fd.h"
#include "util/visited_dirs.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::skills_executor {
namespace {

constexpr std::string_view kMissingOpen = "Skill file missing YAML frontmatter (must start with ---)";
constexpr std::string_view kMissingClose = "Invalid YAML frontmatter - missing closing ---";
constexpr std::string_view kParsePrefix = "Failed to parse YAML frontmatter: ";

// A type error inside the YAML, carried to the one place that adds the
// prefix.
struct Mismatch {
  std::string message;
};

std::string describe(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence:
      return "sequence";
    case YAML::NodeType::Map:
      return "map";
    case YAML::NodeType::Scalar:
      return fmt::format("string {}", util::quoted(node.Scalar()));
    default:
      return "unit value";
  }
}

// The text a null node was written as: yaml-cpp drops it, so it is read back
// at the node's position. A value left empty has its position on the next
// token, which does not read as a null word there.
std::string null_text(const YAML::Node& node, std::string_view yaml) {
  // The position counts from the start of the text given to the parser, so `yaml` must be that
  // same trimmed text. For "name: ~" it is 6, and the rest begins with "~".
  const auto pos = static_cast<std::size_t>(std::max(node.Mark().pos, 0));
  if (pos >= yaml.size()) return {};
  const std::string_view rest = yaml.substr(pos);
  constexpr std::array<std::string_view, 4> words = {"~", "null", "Null", "NULL"};
  for (const auto word : words) {
    if (!rest.starts_with(word)) continue;
    if (rest.size() == word.size()) return std::string(word);
    const char next = rest[word.size()];
    // The word must end here. After an empty value the position may sit on a next key such as
    // "nullable", which must not read as "null"; a colon is not in the list for the same reason.
    if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == ',' || next == ']' ||
        next == '}' || next == '#') {
      return std::string(word);
    }
  }
  return {};
}

// Any scalar as the text it was written as.
std::string scalar_text(const YAML::Node& node, std::string_view yaml, std::string_view field) {
  if (node.IsScalar()) return node.Scalar();
  if (node.IsNull()) return null_text(node, yaml);
  throw Mismatch{fmt::format("{}: invalid type: {}, expected a string", field, describe(node))};
}

std::vector<std::string> text_list(const YAML::Node& node, std::string_view yaml, std::string_view field) {
  std::vector<std::string> out;
  if (node.IsNull()) return out;
  if (!node.IsSequence()) {
    throw Mismatch{fmt::format("{}: invalid type: {}, expected a sequence", field, describe(node))};
  }
  out.reserve(node.size());
  // A null item is kept as its text: [a, ~] gives "a" and "~".
  for (const auto& item : node) out.push_back(scalar_text(item, yaml, field));
  return out;
}

// The field a front-matter key fills, by its accepted spellings.
std::optional<std::string_view> field_of(std::string_view key) {
  // The returned views point at string literals, so they outlive the YAML nodes and can be kept in
  // read_metadata's list of fields seen.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> keys = {{
      {"name", "name"},
      {"description", "description"},
      {"version", "version"},
      {"required_tools", "required_tools"},
      {"when_to_use", "when_to_use"},
      {"when-to-use", "when_to_use"},
      {"allowed_tools", "allowed_tools"},
      {"allowed-tools", "allowed_tools"},
      {"disallowed_tools", "disallowed_tools"},
      {"disallowed-tools", "disallowed_tools"},
      {"platforms", "platforms"},
      {"metadata", "metadata"},
  }};
  for (const auto& [spelling, field] : keys) {
    if (spelling == key) return field;
  }
  return std::nullopt;
}

// Goes through the root mapping once and fills the matching field for each known key. It throws
// Mismatch or a YAML::Exception, which parse_frontmatter turns into errors, so a new caller must
// catch both.
SkillMetadata read_metadata(std::string_view yaml) {
  const std::vector<YAML::Node> documents = YAML::LoadAll(std::string(yaml));
  if (documents.empty()) throw Mismatch{"invalid type: unit value, expected struct SkillMetadata"};
  if (documents.size() > 1) {
    throw Mismatch{"deserializing from YAML containing more than one document is not supported"};
  }
  const YAML::Node& root = documents.front();
  if (!root.IsMap()) {
    throw Mismatch{fmt::format("invalid type: {}, expected struct SkillMetadata", describe(root))};
  }
  SkillMetadata meta;
  std::vector<std::string_view> seen;
  for (const auto& entry : root) {
    if (!entry.first.IsScalar()) continue;
    const auto field = field_of(entry.first.Scalar());
    if (!field) continue;
    // Compared by field, not by spelling, so allowed-tools next to allowed_tools is a duplicate.
    // An unknown key may repeat, since it does not get this far.
    if (std::ranges::find(seen, *field) != seen.end()) {
      throw Mismatch{fmt::format("duplicate field `{}`", *field)};
    }
    seen.push_back(*field);
    const YAML::Node& value = entry.second;
    if (*field == "name") {
      meta.name = scalar_text(value, yaml, *field);
    } else if (*field == "description") {
      meta.description = scalar_text(value, yaml, *field);
    } else if (*field == "version") {
      // An empty `version:` replaces the default 1.0.0 with an empty text; the default stands when
      // the key is absent.
      meta.version = scalar_text(value, yaml, *field);
    } else if (*field == "when_to_use") {
      meta.when_to_use = scalar_text(value, yaml, *field);
    } else if (*field == "required_tools") {
      meta.required_tools = text_list(value, yaml, *field);
    } else if (*field == "allowed_tools") {
      meta.allowed_tools = text_list(value, yaml, *field);
    } else if (*field == "disallowed_tools") {
      meta.disallowed_tools = text_list(value, yaml, *field);
    } else if (*field == "platforms") {
      meta.platforms = text_list(value, yaml, *field);
    } else {
      // This takes any field without a branch above, so a field added to field_of needs its own
      // branch. Nodes are handles to shared data; the clone gives the metadata a copy of its own.
      // A `metadata: ~` still yields a pointer, to a null node.
      meta.metadata = std::make_shared<const YAML::Node>(YAML::Clone(value));
    }
  }
  return meta;
}

bool has_fork_base(const std::filesystem::path& path) {
  return std::ranges::any_of(path, [](const std::filesystem::path& part) { return part == ".fork-base"; });
}

// Depth first, each folder's entries in ascending byte order of their names,
// which yields the paths sorted component by component.
void walk(const std::filesystem::path& dir, bool leave_out_fork_base, util::VisitedDirs& visited,
          std::vector<std::filesystem::path>& out) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<std::filesystem::path> entries;
  for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
    // An error midway ends the listing; the entries gathered so far are still walked.
    if (ec) break;
    entries.push_back(it->path());
  }
  // Directory order is unspecified, hence the sort. Comparing names and not whole paths puts
  // a/SKILL.md before a-b/SKILL.md, although "-" sorts before "/".
  std::ranges::sort(entries, [](const auto& a, const auto& b) {
    return a.filename().native() < b.filename().native();
  });
  for (const auto& entry : entries) {
    const bool is_dir = std::filesystem::is_directory(entry, ec);
    if (!is_dir) {
      // An entry whose status cannot be read, such as a dangling link, sets ec and is left out.
      if (entry.filename() == "SKILL.md" && !ec) out.push_back(entry);
      continue;
    }
    if (leave_out_fork_base && entry.filename() == ".fork-base") continue;
    // When two paths lead to one folder, the path reached first in this order is the one listed.
    if (visited.first_visit(entry)) walk(entry, leave_out_fork_base, visited, out);
  }
}

}  // namespace

// Scans for "[" and skips past each closed class. In "a[]b" the "]" is a member and nothing closes
// the class, so it fails at position 1; "a[]]" passes.
Status check_pattern_root(const std::filesystem::path& root) {
  const std::string text = util::path_text(root);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '[') continue;
    // A class holds at least one character, so a "]" right after "[" (or
    // after "[!") is a member, not the end.
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '!') ++j;
    const auto close = j < text.size() ? text.find(']', j + 1) : std::string::npos;
    if (close == std::string::npos) {
      return fail(fmt::format("Pattern syntax error near position {}: invalid range pattern", i));
    }
    // Resuming after the "]" makes a "[" inside a class an ordinary member, so "[[]" passes.
    i = close;
  }
  return {};
}

Result<std::vector<std::filesystem::path>> find_skill_md_paths(const std::filesystem::path& root,
                                                               bool leave_out_fork_base) {
  if (auto ok = check_pattern_root(root); !ok) return std::unexpected(ok.error());
  std::vector<std::filesystem::path> out;
  // walk tests names below the root alone, so the root's own components are checked here.
  if (leave_out_fork_base && has_fork_base(root)) return out;
  util::VisitedDirs visited;
  // Entering the root first stops a link deeper down that points back to it.
  if (!visited.first_visit(root)) return out;
  walk(root, leave_out_fork_base, visited, out);
  return out;
}

Result<ParsedSkillFile> parse_frontmatter(std::string_view text) {
  if (!text.starts_with("---")) return fail(std::string(kMissingOpen));
  const std::string_view rest = text.substr(3);
  // The first line that starts with --- closes, whatever follows on it. In "---\n---\nb" the
  // newline found is the one ending the opening line, so the YAML is empty and read_metadata
  // reports it.
  const auto close = rest.find("\n---");
  if (close == std::string_view::npos) return fail(std::string(kMissingClose));
  const std::string_view yaml = util::trim(rest.substr(0, close));
  ParsedSkillFile out;
  // Four is the length of "\n---". When the closing line has four hyphens, the last one stays and
  // the body starts with "-".
  out.body = std::string(util::trim(rest.substr(close + 4)));
  try {
    out.meta = read_metadata(yaml);
  } catch (const Mismatch& m) {
    return fail(std::string(kParsePrefix) + m.message);
  } catch (const YAML::Exception& e) {
    return fail(std::string(kParsePrefix) + e.what());
  }
  return out;
}

// Works on the path's text without resolving it, so a bare "SKILL.md" has no parent folder to take
// a name from and gives "unknown".
std::string skill_name_from_path(const std::filesystem::path& path) {
  const std::string file = path.filename().string();
  std::string name = file == "SKILL.md" ? path.parent_path().filename().string() : path.stem().string();
  if (name.empty() || !util::is_valid_utf8(name)) return "unknown";
  return name;
}

std::string content_hash(std::string_view body) { return util::sha256_hex(body); }

bool runs_on_this_platform(const std::vector<std::string>& platforms) {
  return platforms.empty() || std::ranges::find(platforms, kCurrentPlatform) != platforms.end();
}

Result<std::string> read_skill_file(const std::filesystem::path& path) {
  const auto failed = [&](std::string_view why) {
    return fail(fmt::format("Failed to read skill file {}: {}", util::quoted(util::path_text(path)), why));
  };
  const auto os_error = [&](int err) { return failed(fmt::format("{} (os error {})", std::strerror(err), err)); };
  // O_NONBLOCK keeps the open of a pipe without a writer from hanging.
  const util::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  // Opening a folder read-only succeeds on Linux, so it is turned down here with the system's own
  // message.
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxSkillFileBytes) return failed("larger than 4 MiB");
  // The size is checked again while reading: the file may grow, or be a
  // pipe or device whose size says nothing.
  std::string text;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // The text passes the limit by at most one buffer, 64 KiB, before this stops it.
    if (text.size() > kMaxSkillFileBytes) return failed("larger than 4 MiB");
  }
  // Checked on the whole text, since a character may straddle two reads.
  if (!util::is_valid_utf8(text)) return failed("stream did not contain valid UTF-8");
  return text;
}

Skill make_skill(ParsedSkillFile parsed, const std::filesystem::path& path) {
  Skill skill;
  static_cast<SkillMetadata&>(skill) = std::move(parsed.meta);
  if (skill.name.empty()) skill.name = skill_name_from_path(path);
  // The hash has to be taken before the next line moves the body away.
  skill.content_hash = content_hash(parsed.body);
  skill.content = std::move(parsed.body);
  skill.file_path = path;
  return skill;
}

// Read errors name the path; parse errors do not, so a caller that reports them has to add it.
Result<Skill> load_skill_file(const std::filesystem::path& path) {
  auto text = read_skill_file(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = parse_frontmatter(*text);
  if (!parsed) return std::unexpected(parsed.error());
  return make_skill(std::move(*parsed), path);
}

}  // namespace orv::skills_executor
