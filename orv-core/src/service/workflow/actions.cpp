// Where a skill's workflow is written down: an `actions.json` in one of the
// skills folders, or the AGENT_ACTIONS comment blocks of its text.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "db/database.h"
#include "db/skills.h"
#include "project/output.h"
#include "skills_registry/skills_folder.h"
#include "util/file.h"
#include "util/text.h"
#include "workflow/workflow.h"

namespace orv::workflow {
namespace {

namespace fs = std::filesystem;

// The colon keeps the two markers apart: "AGENT_ACTIONS_1:" has an underscore at that place, so
// the search for the single block passes over it.
constexpr std::string_view kSingleBlock = "AGENT_ACTIONS:";
constexpr std::string_view kNumberedBlock = "AGENT_ACTIONS_";
constexpr std::string_view kActionsFileName = "actions.json";

// The folders of the skills folder searched for `<folder>/<skill>/actions.json`, in order.
constexpr std::array<std::string_view, 7> kSkillFolders = {
    "orv-core", "my-skills", "community", "templates", "agents", "catalog", "installed"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Returns a view into the same characters, without a copy; text of blanks alone gives an empty
// view.
std::string_view trim_space(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Both views point into the text given to find_blocks, so a Block must not outlive that text.
struct Block {
  std::string_view key;   // the digits of a numbered block; empty for the single one
  std::string_view body;  // trimmed
};

// Every comment "<!--", blanks, the marker, then a body up to the first
// following "-->", left to right without overlap. `numbered` selects the
// "AGENT_ACTIONS_<digits>:" marker, else "AGENT_ACTIONS:".
std::vector<Block> find_blocks(std::string_view text, bool numbered) {
  std::vector<Block> out;
  std::size_t pos = 0;
  while ((pos = text.find("<!--", pos)) != std::string_view::npos) {
    // Steps over the four characters of "<!--"; blanks, line ends included, may follow before the
    // marker.
    std::size_t at = pos + 4;
    while (at < text.size() && is_space(text[at])) ++at;
    std::string_view key;
    const std::string_view rest = text.substr(at);
    bool matched = false;
    if (!numbered && rest.starts_with(kSingleBlock)) {
      at += kSingleBlock.size();
      matched = true;
    } else if (numbered && rest.starts_with(kNumberedBlock)) {
      std::size_t digits = at + kNumberedBlock.size();
      std::size_t end = digits;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      // Needs at least one digit and a colon right after the last: "AGENT_ACTIONS_12:" gives the
      // key "12", while "AGENT_ACTIONS_:" and "AGENT_ACTIONS_1a:" are no markers.
      if (end > digits && end < text.size() && text[end] == ':') {
        key = text.substr(digits, end - digits);
        at = end + 1;
        matched = true;
      }
    }
    if (!matched) {
      // Moves on by one character and not past the comment's end, so a marked opener inside an
      // unmarked comment is still found, as in "<!-- note <!-- AGENT_ACTIONS: ... -->".
      pos += 1;
      continue;
    }
    const std::size_t close = text.find("-->", at);
    if (close == std::string_view::npos) break;  // no later block can close either
    out.push_back({key, trim_space(text.substr(at, close - at))});
    // Resumes behind the "-->", so an opener inside this body does not start a block of its own.
    pos = close + 3;
  }
  return out;
}

// The registered file's folder: the row's path below the skills folder,
// with "\" read as "/".
std::optional<fs::path> registered_candidate(std::string_view skill_name, db::Database& db,
                                             const fs::path& skills) {
  // A failed query and a skill without an active row both mean that there is no candidate.
  auto row = db.get_active_skill(skill_name);
  if (!row || !*row) return std::nullopt;
  std::string file = (*row)->file_path;
  // On POSIX a backslash is an ordinary character of a name, and parent_path would not split
  // there. With the change, "community\foo\SKILL.md" leads to community/foo/actions.json.
  std::replace(file.begin(), file.end(), '\\', '/');
  return (skills / fs::path(file)).parent_path() / kActionsFileName;
}

}  // namespace

// An unreadable file, text that is not UTF-8, a parse error and an empty list all give nullopt,
// which the search takes as "try the next place". Of these, the parse error is the one reported
// here.
std::optional<std::vector<StoppingPoint>> load_actions_file(const fs::path& path) {
  auto text = util::read_file(path);
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  auto points = read_actions_file(*text);
  if (!points) {
    project::print_error_text(fmt::format("[Workflow] failed to parse actions.json from {}: {}\n",
                                          util::path_text(path), points.error().chain()));
    return std::nullopt;
  }
  if (points->empty()) return std::nullopt;
  project::print_error_text(fmt::format("[Workflow] loaded actions.json from {} ({} stopping points)\n",
                                        util::path_text(path), points->size()));
  return *std::move(points);
}

// The first place that yields stopping points wins: the registered file's folder, then
// kSkillFolders in their order, then the folders below "agents". A broken or empty file in an
// earlier place does not hide a good one later.
std::optional<std::vector<StoppingPoint>> find_actions_file(std::string_view skill_name,
                                                            db::Database& db, const fs::path& skills) {
  if (auto candidate = registered_candidate(skill_name, db, skills))
    if (auto points = load_actions_file(*candidate)) return points;
  for (std::string_view folder : kSkillFolders)
    if (auto points = load_actions_file(skills / folder / skill_name / kActionsFileName)) return points;

  std::error_code ec;
  // With the error_code overload a missing "agents" folder sets ec and the loop does not run,
  // where the other overload would throw.
  fs::directory_iterator teams(skills / "agents", ec);
  for (; !ec && teams != fs::directory_iterator(); teams.increment(ec)) {
    std::error_code type_ec;
    // symlink_status does not follow links, so a link to a folder is skipped. It has its own error
    // code because an error in ec would end the whole loop.
    if (teams->symlink_status(type_ec).type() != fs::file_type::directory) continue;
    if (auto points = load_actions_file(teams->path() / skill_name / kActionsFileName)) return points;
  }
  return std::nullopt;
}

std::optional<std::vector<StoppingPoint>> find_actions_file(std::string_view skill_name,
                                                            db::Database& db) {
  return find_actions_file(skill_name, db, skills_registry::skills_dir());
}

// Takes the first block that reads as a non-empty list. Blocks that fail to parse are passed over
// without a message, unlike the numbered ones.
std::optional<std::vector<StoppingPoint>> parse_agent_actions(std::string_view text) {
  for (const Block& block : find_blocks(text, false)) {
    auto points = read_unified(block.body);
    if (points && !points->empty()) return *std::move(points);
  }
  return std::nullopt;
}

// Gathers the numbered blocks instead of stopping at the first. One that fails to parse is logged
// by its digits and skipped, and the others still count.
std::optional<Options> parse_numbered_agent_actions(std::string_view text) {
  Options out;
  for (const Block& block : find_blocks(text, true)) {
    auto option = read_option(block.body);
    if (!option) {
      project::print_error_text(fmt::format("[Workflow] failed to parse AGENT_ACTIONS_{}: {}\n",
                                            block.key, option.error().chain()));
      continue;
    }
    if (option->steps.empty()) continue;
    // A later block with the same digits replaces the earlier one; a later one without steps was
    // skipped above and leaves it in place. The key is copied because block.key is a view into the
    // text.
    out.insert_or_assign(std::string(block.key), *std::move(option));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace orv::workflow
