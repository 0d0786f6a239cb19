// The skill lookup tools; see skill_tools.h.
#include "mcp_server/skill_tools.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "mcp_server/context.h"
#include "mcp_server/semantic_matches.h"
#include "mcp_server/skill_search.h"
#include "mcp_server/workspace_files.h"
#include "skill_proposer/catalog_check.h"
#include "skill_proposer/semantic_search.h"
#include "skills_executor/executor.h"
#include "skills_executor/render.h"
#include "skills_executor/scan.h"
#include "util/json_instances.h"
#include "util/path_characters.h"
#include "util/text.h"

namespace orv::mcp_server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using skills_executor::Skill;
using skills_executor::SkillsExecutor;

// The semantic leg never offers more than this many skills.
constexpr std::size_t kSemanticLimit = 5;

std::optional<std::string> string_arg(const json& arguments, const char* key) {
  if (!arguments.is_object()) return std::nullopt;
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The context's executor, or why there is none.
Result<SkillsSlot*> slot_of(const ServerContext& context, std::string_view tool) {
  if (!context.skills || !context.skills->executor)
    return fail(fmt::format("{} needs the core database, which is not open here", tool));
  return context.skills.get();
}

db::Database& catalogue_db(const ServerContext& context, const SkillsExecutor& executor) {
  return context.db ? *context.db : executor.db();
}

template <class Json>
Json summary(const Skill& skill) {
  Json out = Json::object();
  out["name"] = skill.name;
  out["description"] = skill.description;
  out["version"] = skill.version;
  out["required_tools"] = skill.required_tools;
  out["when_to_use"] = skill.when_to_use;
  return out;
}

template <class Json>
std::string pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Whether `inner` names `root` itself or something below it; both already
// canonical.
bool lies_within(const fs::path& inner, const fs::path& root) {
  auto [r, i] = std::mismatch(root.begin(), root.end(), inner.begin(), inner.end());
  return r == root.end();
}

// The file an outside caller may load for `given`: below one of the skill
// folders once links are resolved, written as that folder joined with the
// rest so the registry keeps its usual form. The same refusal whether or not
// the file exists, so the tool tells nothing about files elsewhere.
Result<fs::path> file_inside_skill_folders(const SkillsExecutor& executor,
                                           const std::string& given) {
  std::error_code ec;
  fs::path resolved = fs::canonical(given, ec);
  if (ec) resolved = fs::weakly_canonical(fs::absolute(given, ec), ec);
  if (!ec) {
    for (const fs::path& root : skills_executor::skill_roots(executor)) {
      std::error_code root_ec;
      const fs::path canonical_root = fs::canonical(root, root_ec);
      if (root_ec || !lies_within(resolved, canonical_root)) continue;
      return root / resolved.lexically_relative(canonical_root);
    }
  }
  return fail(fmt::format("skill file outside the skills folders: {}", given));
}

Result<Skill> skill_by_path(SkillsExecutor& executor, const std::string& given, bool in_process) {
  fs::path file = given;
  if (!in_process) {
    auto inside = file_inside_skill_folders(executor, given);
    if (!inside) return std::unexpected(inside.error());
    file = std::move(*inside);
  }
  auto skill = skills_executor::index_skill_file(executor, file);
  if (!skill) return std::unexpected(skill.error());
  // A draft, a skill turned off or another platform's is not handed out by
  // path either, as the look-up by name does not hand it out.
  if (!skills_executor::loadable(executor, *skill))
    return fail(fmt::format("Skill '{}' not found", skill->name));
  return skill;
}

// The executor's skills that may be handed out, in map order.
std::vector<const Skill*> known_skills(const SkillsExecutor& executor) {
  std::vector<const Skill*> out;
  for (const auto& [name, skill] : executor.skills())
    if (skills_executor::loadable(executor, skill)) out.push_back(&skill);
  return out;
}

}  // namespace

std::string unavailable_tools_banner(std::span<const std::string> problems) {
  if (problems.empty()) return {};
  std::string out =
      "\u26A0\uFE0F **This skill may not run completely \u2014 some of its tools are not "
      "available:**\n";
  for (const std::string& problem : problems) out += fmt::format("- {}\n", problem);
  out +=
      "\nSteps that need them will fail. Reconnect the server (`orv-core reconnect <name>`), or "
      "run the skill knowing those parts will not work.\n\n---\n\n";
  return out;
}

Result<json> tool_load_skill(const json& arguments, const ServerContext& context) {
  const auto name = string_arg(arguments, "skill_name");
  const auto path = string_arg(arguments, "file_path");
  if (!name && !path) return fail("Either skill_name or file_path must be provided");
  if (path) {
    if (auto ok = util::check_path_characters(*path); !ok) return std::unexpected(ok.error());
  }
  auto slot = slot_of(context, "qc_load_skill");
  if (!slot) return std::unexpected(slot.error());
  SkillsExecutor& executor = *(*slot)->executor;

  Result<Skill> skill = [&] {
    std::lock_guard hold((*slot)->lock);
    return name ? skills_executor::find_skill(executor, *name)
                : skill_by_path(executor, *path, context.in_process);
  }();
  if (!skill) return std::unexpected(skill.error());

  skills_executor::RenderOptions options;
  options.inline_shell = context.in_process;
  std::string text = skills_executor::render_skill_content(*skill, options);
  const std::vector<std::string> problems =
      skill_proposer::missing_catalog_tools(catalogue_db(context, executor), skill->required_tools);
  if (problems.empty()) return text_result(std::move(text));
  fmt::print(stderr, "[Skill] {} loaded with {} unavailable tool(s): {}\n",
             util::quoted(skill->name), problems.size(), fmt::join(problems, "; "));
  return text_result(unavailable_tools_banner(problems) + text);
}

Result<json> tool_list_skills(const json&, const ServerContext& context) {
  auto slot = slot_of(context, "qc_list_skills");
  if (!slot) return std::unexpected(slot.error());
  ordered_json list = ordered_json::array();
  {
    std::lock_guard hold((*slot)->lock);
    SkillsExecutor& executor = *(*slot)->executor;
    if (auto scanned = skills_executor::scan_skill_dirs(executor); !scanned)
      return std::unexpected(scanned.error());
    for (const Skill* skill : known_skills(executor)) list.push_back(summary<ordered_json>(*skill));
  }
  return text_result(pretty(list));
}

Result<json> tool_search_skills(const json& arguments, const ServerContext& context) {
  const auto keyword = string_arg(arguments, "keyword");
  if (!keyword) return fail("Missing required 'keyword' parameter");
  auto slot = slot_of(context, "qc_search_skills");
  if (!slot) return std::unexpected(slot.error());
  SkillsExecutor& executor = *(*slot)->executor;

  const std::string lowered = util::to_lower(*keyword);
  json by_keyword = json::array();
  std::set<std::string> keyword_names;
  {
    std::lock_guard hold((*slot)->lock);
    if (auto scanned = skills_executor::scan_skill_dirs(executor); !scanned)
      return std::unexpected(scanned.error());
    for (const Skill* skill : known_skills(executor)) {
      if (!skill_matches_keyword(lowered, *skill)) continue;
      by_keyword.push_back(summary<json>(*skill));
      keyword_names.insert(skill->name);
    }
  }

  std::vector<SemanticMatch> ranked;
  // Search by meaning is a help, never a reason to fail: no model, no
  // stored embeddings or a database error leave only the keyword leg.
  if (auto found = skill_proposer::semantic_skill_search(catalogue_db(context, executor), *keyword,
                                                         kSemanticLimit)) {
    for (auto& match : *found) ranked.emplace_back(std::move(match.skill_name), match.score);
  }
  json by_meaning = semantic_match_entries(std::move(ranked), keyword_names);

  if (by_keyword.empty() && by_meaning.empty())
    return text_result(fmt::format("No skills found matching '{}'", *keyword));
  json answer = json::object();
  answer["keyword_matches"] = std::move(by_keyword);
  answer["semantic_matches"] = std::move(by_meaning);
  return text_result(pretty(answer));
}

}  // namespace orv::mcp_server
