// skill validate.
#include "skill_commands/validate.h"

#include <fmt/format.h>

#include <array>
#include <system_error>
#include <vector>

#include "skill_commands/folder_helpers.h"
#include "skill_commands/frontmatter.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::skill_commands {
namespace fs = std::filesystem;
namespace {

using nlohmann::json;

// Checks skill folders and reports a tally. The command first settles a list of SKILL.md paths,
// then runs two independent checks per path: the front matter, and the actions.json in the same
// folder when one can be looked up. The checkers return an optional message, where nullopt means
// pass, and stop at the first broken rule, so one file adds at most one failure. Failures are
// collected with a prefix naming the check, and nothing is written until the last file has been
// checked.
constexpr std::size_t kMaxDescriptionChars = 200;
// Only "menu" has its options examined further. The unknown-type message spells this list out by
// hand, so the two must change together.
constexpr std::array<std::string_view, 5> kStopTypes = {"menu", "text_input", "multi_select",
                                                        "confirm", "file_upload"};

// The path is the file at fault, so a broken sidecar is listed under its actions.json and not
// under the SKILL.md beside it.
struct Failure {
  fs::path path;
  std::string message;
};

// The checks of one menu stopping point's options, in key order.
std::optional<std::string> menu_failure(std::size_t index, const json& options) {
  if (!options.is_object())
    return fmt::format(
        "stopping_points[{}] 'options' must be an object (keyed by '1','2',...), not array or "
        "scalar",
        index);
  // nlohmann::json sorts object keys as strings, so "10" is visited before "2", and the failure
  // reported is the first in that order rather than in file order. An empty object passes.
  for (const auto& [key, option] : options.items()) {
    if (!option.is_object())
      return fmt::format("stopping_points[{}] option '{}' is not an object", index, key);
    if (!option.contains("label"))
      return fmt::format("stopping_points[{}] option '{}' missing 'label'", index, key);
    const auto steps = option.find("steps");
    // Steps are optional, and a value that is not an array, such as "none", is passed over as if
    // the key were absent.
    if (steps == option.end() || !steps->is_array()) continue;
    for (std::size_t n = 0; n < steps->size(); ++n) {
      const json& step = (*steps)[n];
      if (!step.is_object())
        return fmt::format("stopping_points[{}] option '{}' step {} not an object", index, key, n);
      // Only the key's presence counts: a null "server" passes. With both keys absent, "server" is
      // the one reported.
      for (std::string_view required : {"server", "tool"})
        if (!step.contains(required))
          return fmt::format("stopping_points[{}] option '{}' step {} missing '{}'", index, key, n,
                             required);
    }
  }
  return std::nullopt;
}

// The order of the checks decides the message when several rules are broken: id, then options,
// then type, then the menu's own options.
std::optional<std::string> stopping_point_failure(std::size_t index, const json& point) {
  if (!point.is_object()) return fmt::format("stopping_points[{}] is not an object", index);
  if (!point.contains("id")) return fmt::format("stopping_points[{}] missing required 'id'", index);
  const auto options = point.find("options");
  if (options == point.end())
    return fmt::format("stopping_points[{}] missing required 'options'", index);
  // A missing type, or one that is not a string, is handled as a menu. With "type": 7 and
  // "options": [], the failure is therefore about the options and not the type.
  std::string type = "menu";
  if (const auto t = point.find("type"); t != point.end() && t->is_string())
    type = t->get<std::string>();
  if (std::ranges::find(kStopTypes, type) == kStopTypes.end())
    return fmt::format(
        "stopping_points[{}] unknown type '{}' (expected: "
        "menu|text_input|multi_select|confirm|file_upload)",
        index, type);
  // The other types need the "options" key but accept any value under it, even null.
  if (type == "menu") return menu_failure(index, *options);
  return std::nullopt;
}

// The actions.json file's failure: its read error, else the document's.
std::optional<std::string> actions_file_failure(const fs::path& path) {
  // A read error becomes this file's failure message, so one unreadable file does not stop the
  // run.
  auto bytes = util::read_file(path);
  if (!bytes) return bytes.error().chain();
  if (!util::is_valid_utf8(*bytes)) return fmt::format("{}: not valid UTF-8", path.string());
  return actions_failure(*bytes);
}

// Load errors and broken rules share one return path, so a file without delimiters counts as a
// front-matter failure like a missing name does.
std::optional<std::string> skill_file_failure(const fs::path& path) {
  auto front = load_frontmatter(path);
  if (!front) return front.error().chain();
  return frontmatter_failure(*front);
}

// Whether anything can be looked up at `path`, links followed.
bool present(const fs::path& path) {
  // The error_code overload does not throw on a failed lookup. A missing file and a dangling link
  // both set `ec` and read as absent.
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

}  // namespace

std::optional<std::string> frontmatter_failure(const FrontMatter& front) {
  const std::optional<std::string> name = front.text("name");
  if (!name) return "missing required field 'name'";
  if (util::trim(*name).empty()) return "'name' is empty";
  const std::optional<std::string> description = front.text("description");
  if (!description) return "missing required field 'description'";
  if (util::trim(*description).empty()) return "'description' is empty";
  // The length is taken from the untrimmed text in characters, not bytes: 200 letters with a space
  // on either side count as 202. The message repeats the limit as a literal, so it must follow the
  // constant.
  if (const std::size_t chars = util::utf8_length(*description); chars > kMaxDescriptionChars)
    return fmt::format("'description' exceeds 200 chars ({} chars)", chars);
  // A kind that is not text, such as `kind: 3` or `kind: [workflow]`, yields nothing here and is
  // skipped like an absent one.
  if (const std::optional<std::string> kind = front.text("kind")) {
    if (*kind != "workflow" && *kind != "subagent")
      return fmt::format("'kind' must be 'workflow' or 'subagent', got '{}'", *kind);
    // Presence is enough for these keys: `trigger_phrases: []` and `stopping_points: ~` both
    // satisfy it.
    if (*kind == "workflow")
      for (std::string_view key : {"trigger_phrases", "stopping_points", "actions"})
        if (!front.has(key)) return fmt::format("kind=workflow requires field '{}'", key);
  }
  return std::nullopt;
}

std::optional<std::string> actions_failure(std::string_view json_text) {
  auto parsed = util::parse_json(json_text);
  if (!parsed) return "JSON parse error: " + parsed.error().chain();
  const json& root = *parsed;
  if (!root.is_object()) return "root is not a JSON object";
  const auto points = root.find("stopping_points");
  if (points == root.end() || !points->is_array()) return "missing or non-array 'stopping_points'";
  for (std::size_t i = 0; i < points->size(); ++i)
    if (auto failure = stopping_point_failure(i, (*points)[i])) return failure;
  return std::nullopt;
}

Status validate(const fs::path& skills_root, std::optional<std::string_view> name, bool all,
                const TextSink& out) {
  std::error_code ec;
  if (!fs::is_directory(skills_root, ec))
    return fail(fmt::format("skills directory not found: {}", skills_root.string()));

  std::vector<fs::path> files;
  if (all) {
    auto found = find_skill_md_files(skills_root);
    if (!found) return fail(found.error());
    files = std::move(*found);
  } else if (name) {
    // The name is tried as a path first, relative to the working directory and not to
    // `skills_root`, so an existing file of that name wins over a skill.
    const fs::path as_path{std::string(*name)};
    if (fs::is_regular_file(as_path, ec)) {
      files.push_back(as_path);
    } else {
      auto found = find_skill_by_name(skills_root, *name);
      if (!found) return fail(found.error());
      // Two layers are unpacked: the outer result carries a failed search, the inner optional a
      // search that matched nothing.
      if (!*found)
        return fail(fmt::format("skill '{}' not found under {}", *name, skills_root.string()));
      files.push_back(**found);
    }
  } else {
    return fail("specify a skill name or pass --all");
  }

  std::size_t front_pass = 0, front_fail = 0, actions_pass = 0, actions_fail = 0;
  std::vector<Failure> failures;
  for (const fs::path& file : files) {
    if (auto failure = skill_file_failure(file)) {
      ++front_fail;
      failures.push_back({file, "frontmatter: " + *failure});
    } else {
      ++front_pass;
    }
    const fs::path actions = file.parent_path() / "actions.json";
    // A skill without actions.json counts as neither pass nor fail, which is why the second total
    // below is a sum and not `files.size()`.
    if (!present(actions)) continue;
    if (auto failure = actions_file_failure(actions)) {
      ++actions_fail;
      failures.push_back({actions, "actions.json: " + *failure});
    } else {
      ++actions_pass;
    }
  }

  if (auto s = write_line(out, fmt::format("SKILL.md frontmatter:  PASS={}/{}  FAIL={}", front_pass,
                                           files.size(), front_fail));
      !s)
    return s;
  if (auto s =
          write_line(out, fmt::format("actions.json:          PASS={}/{}  FAIL={}", actions_pass,
                                      actions_pass + actions_fail, actions_fail));
      !s)
    return s;
  if (failures.empty()) return {};
  if (auto s = out("\nFailures:\n"); !s) return s;
  for (const Failure& failure : failures)
    if (auto s = out(fmt::format("  {}\n    {}\n", failure.path.string(), failure.message)); !s)
      return s;
  // This counts failures, not skills: a folder with both files broken adds two.
  return fail(fmt::format("{} validation failure(s)", failures.size()));
}

}  // namespace orv::skill_commands
