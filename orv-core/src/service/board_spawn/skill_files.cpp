// Reading the board worker's skill files: front-matter tool policies, the
// prompt body, the merge with pinned skills, and the command-line words.
#include "board_spawn/skill_files.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include "db/database.h"
#include "util/env.h"
#include "util/file.h"
#include "util/json.h"
#include "util/text.h"

namespace orv::board::spawn {
namespace {

namespace fs = std::filesystem;

// `text` without its leading Unicode white space (trailing white space stays).
std::string_view without_leading_space(std::string_view text) {
  const std::string_view inner = util::trim(text);
  // An all-space text leaves here, so the pointer of an empty view never enters the subtraction
  // below.
  if (inner.empty()) return {};
  // Relies on trim returning a view into the same buffer: the distance between the two starts is
  // the number of leading bytes to drop, 2 for "\n\t---".
  return text.substr(static_cast<std::size_t>(inner.data() - text.data()));
}

// A file as UTF-8 text; invalid UTF-8 is a read failure.
Result<std::string> read_text(const fs::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) return bytes;
  if (!util::is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

// Thrown inside the reader for any front matter that does not fit the policy.
struct Unreadable {};

// yaml-cpp reads both "key:" (no value) and "key: ~" as null and keeps no
// text for either; the source at the value's mark tells them apart. An
// empty value's mark points at the next token (the next key, a flow
// separator, or the end), an explicit null's at the null itself.
bool is_explicit_null(const YAML::Node& value, std::string_view source, const YAML::Node& mapping) {
  // The mark is an offset into the text that was loaded, so `source` must be exactly that text.
  const std::size_t pos = static_cast<std::size_t>(value.Mark().pos);
  if (pos >= source.size()) return false;
  // Keys are compared before the text is looked at, because an empty value followed by a key such
  // as "nullable:" would otherwise pass for a written null.
  for (const auto& entry : mapping)
    if (static_cast<std::size_t>(entry.first.Mark().pos) == pos) return false;
  const std::string_view at = source.substr(pos);
  // The '!' covers a null written with a tag, such as "!!null".
  return at.starts_with('~') || at.starts_with('!') || at.starts_with("null") || at.starts_with("Null") ||
         at.starts_with("NULL");
}

// Gives the names of one policy key. A key without a value is an empty list; a written null, a
// plain string or a nested item throws, which makes parse_tool_policy drop the other key's list as
// well.
std::vector<std::string> tool_list(const YAML::Node& value, std::string_view source, const YAML::Node& mapping) {
  if (value.IsNull()) {
    if (is_explicit_null(value, source, mapping)) throw Unreadable{};
    return {};
  }
  if (!value.IsSequence()) throw Unreadable{};
  std::vector<std::string> names;
  for (const auto& item : value) {
    if (!item.IsScalar()) throw Unreadable{};
    // Scalar() is the text as written, so the items 1 and true become the names "1" and "true".
    names.push_back(item.Scalar());
  }
  return names;
}

// YAML line breaks (CR LF, CR, LF) as LF: the reader stumbles over a lone
// CR at the end of a flow collection.
std::string with_lf_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // Skips the LF of a CR LF pair so that it gives one break: "a\r\nb\rc" becomes "a\nb\nc".
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// Turns the YAML between the dashes into a policy. Both a parse error from yaml-cpp and Unreadable
// leave as exceptions, so call it only inside a catch, as parse_tool_policy does.
ToolPolicyFrontmatter read_policy(std::string_view yaml) {
  // The same converted text is both loaded and handed to tool_list; passing `yaml` there would
  // shift the marks by one for each CR LF before them.
  const std::string source = with_lf_breaks(yaml);
  const YAML::Node doc = YAML::Load(source);
  if (!doc.IsMap()) throw Unreadable{};
  ToolPolicyFrontmatter policy;
  bool have_allowed = false;
  bool have_disallowed = false;
  for (const auto& entry : doc) {
    if (!entry.first.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    if (key == "allowed-tools" || key == "allowed_tools") {
      // One flag serves both spellings, so a second entry for the field is refused instead of
      // replacing or extending the first.
      if (have_allowed) throw Unreadable{};
      have_allowed = true;
      policy.allowed_tools = tool_list(entry.second, source, doc);
    } else if (key == "disallowed-tools" || key == "disallowed_tools") {
      if (have_disallowed) throw Unreadable{};
      have_disallowed = true;
      policy.disallowed_tools = tool_list(entry.second, source, doc);
    }
  }
  return policy;
}

// Pinned skill names from skills_json: a JSON array of strings, else none.
std::vector<std::string> pinned_names(const std::optional<std::string>& skills_json) {
  if (!skills_json) return {};
  auto value = util::parse_json(*skills_json);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> names;
  for (const auto& item : *value) {
    // One item that is not a string discards the names before it too: ["one", 2] pins nothing.
    if (!item.is_string()) return {};
    names.push_back(item.get<std::string>());
  }
  return names;
}

fs::path board_worker_file(const fs::path& project_root) { return project_root / kBoardWorkerSkillPath; }

}  // namespace

ToolPolicyFrontmatter parse_tool_policy(std::string_view text) {
  const std::string_view t = without_leading_space(text);
  if (!t.starts_with("---")) return {};
  const std::string_view after = t.substr(3);
  // In "---\nallowed-tools: [A]\n---\n" the search starts after the first dashes and finds offset
  // 19, so the YAML read is "\nallowed-tools: [A]". With CR LF line ends the slice keeps a final
  // CR, which with_lf_breaks converts.
  const std::size_t close = after.find("\n---");
  if (close == std::string_view::npos) return {};
  // Catches everything, since yaml-cpp's own exceptions and Unreadable both mean an empty policy
  // to the caller.
  try {
    return read_policy(after.substr(0, close));
  } catch (...) {
    return {};
  }
}

std::string strip_front_matter(std::string_view text) {
  const std::string_view t = without_leading_space(text);
  if (t.empty()) return {};
  // Fewer than four bytes cannot hold "---\n", so the text counts as having no front matter.
  if (t.size() < 4) return std::string(t);
  if (t.starts_with("---\n")) {
    const std::string_view rest = t.substr(4);
    const std::size_t close = rest.find("\n---\n");
    // Returns `text`, not `t`: an unclosed block keeps its leading white space too.
    if (close == std::string_view::npos) return std::string(text);
    // The 5 is the length of "\n---\n". For "---\na: 1\n---\nBody" the rest has its closing line
    // at 4, and the body starts at 9.
    return std::string(without_leading_space(rest.substr(close + 5)));
  }
  return std::string(t);
}

ToolPolicyFrontmatter read_board_worker_policy(const fs::path& project_root) {
  auto text = read_text(board_worker_file(project_root));
  // Silent on failure; the warning about the file comes from read_board_worker_prompt alone, so
  // reading both values reports it once.
  if (!text) return {};
  return parse_tool_policy(*text);
}

std::string read_board_worker_prompt(const fs::path& project_root) {
  const fs::path file = board_worker_file(project_root);
  auto text = read_text(file);
  if (!text) {
    const std::string line =
        fmt::format("[spawn] board-worker SKILL.md not found at {} ({}). Worker will run with guidance only.\n",
                    util::path_text(file), text.error().chain());
    std::fwrite(line.data(), 1, line.size(), stderr);
    return {};
  }
  return strip_front_matter(*text);
}

const ToolPolicyFrontmatter& board_worker_policy(const fs::path& project_root) {
  // Initialised by the first call; edits to the file show only after a restart. The prompt below
  // has its own static, so the two may be read at different moments.
  static const ToolPolicyFrontmatter policy = read_board_worker_policy(project_root);
  return policy;
}

const std::string& board_worker_prompt(const fs::path& project_root) {
  static const std::string prompt = read_board_worker_prompt(project_root);
  return prompt;
}

std::vector<std::string> merge_unique(const std::vector<std::string>& first, const std::vector<std::string>& second) {
  std::vector<std::string> out = first;
  // Searches the growing result, not `first`, so repeats inside `second` are dropped as well: {}
  // with {C, D, C} gives {C, D}. Repeats already in `first` stay.
  for (const auto& name : second)
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  return out;
}

ToolPolicyFrontmatter worker_tool_policy(const Task& task, const fs::path& project_root, db::Database* core) {
  return worker_tool_policy(board_worker_policy(project_root), task, project_root, core);
}

ToolPolicyFrontmatter worker_tool_policy(const ToolPolicyFrontmatter& board_policy, const Task& task,
                                         const fs::path& project_root, db::Database* core) {
  ToolPolicyFrontmatter pinned;
  const std::vector<std::string> names = pinned_names(task.skills_json);
  if (core != nullptr) {
    for (const auto& name : names) {
      auto path = core->active_skill_file_path(name);
      // Two layers are checked: the lookup itself may fail, or it may succeed without a path for
      // the name. Either way that pin is skipped and the others still count.
      if (!path || !*path) continue;
      auto text = read_text(fs::path(**path));
      // A relative path is tried against the working directory first, then under the project root.
      // For an absolute path the join yields the path itself, so this only repeats the read.
      if (!text) text = read_text(project_root / **path);
      if (!text || text->empty()) continue;
      const ToolPolicyFrontmatter own = parse_tool_policy(*text);
      pinned.allowed_tools = merge_unique(pinned.allowed_tools, own.allowed_tools);
      pinned.disallowed_tools = merge_unique(pinned.disallowed_tools, own.disallowed_tools);
    }
  }
  // The board-worker names lead, then the pinned ones in pin order. The lists are merged apart
  // from each other, so a name allowed by one file and disallowed by another stays in both.
  return {merge_unique(board_policy.allowed_tools, pinned.allowed_tools),
          merge_unique(board_policy.disallowed_tools, pinned.disallowed_tools)};
}

bool skip_permissions_requested() { return env::truthy("ORV_BOARD_WORKER_SKIP_PERMISSIONS", false); }

std::vector<std::string> permission_flags(bool skip_permissions) {
  if (skip_permissions) return {"--dangerously-skip-permissions"};
  return {"--permission-mode", "acceptEdits"};
}

std::vector<std::string> tool_flags(const ToolPolicyFrontmatter& policy, bool skip_permissions) {
  std::vector<std::string> words = permission_flags(skip_permissions);
  words.emplace_back("--allowed-tools");
  // Merging the server name in last avoids a second copy when the policy already has it, and
  // guarantees that "--allowed-tools" is followed by at least one name.
  for (auto& name : merge_unique(policy.allowed_tools, {std::string(kBoardServerTools)}))
    words.push_back(std::move(name));
  // An empty list leaves out the option as well, so it never stands without a name after it.
  if (!policy.disallowed_tools.empty()) {
    words.emplace_back("--disallowed-tools");
    words.insert(words.end(), policy.disallowed_tools.begin(), policy.disallowed_tools.end());
  }
  return words;
}

std::vector<std::string> tool_flags(const ToolPolicyFrontmatter& policy) {
  return tool_flags(policy, skip_permissions_requested());
}

}  // namespace orv::board::spawn
