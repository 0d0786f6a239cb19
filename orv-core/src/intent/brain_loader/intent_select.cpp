// Keyword scores, candidate ranking, the help-skill filter and the routed
// selection.
#include "brain_loader/intent_select.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

#include "brain_loader/loader.h"
#include "brain_loader/readers.h"
#include "project/output.h"
#include "tokenizer/unicode.h"
#include "util/text.h"

namespace orv::brain_loader {

namespace {

bool ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::size_t alphanumeric_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (ascii_alnum(byte)) ++count;
      ++i;
      continue;
    }
    if (tokenizer::unicode::is_alphanumeric(tokenizer::unicode::next(text, i))) ++count;
  }
  return count;
}

// The "skill_name" text of parameters that parse as a JSON object.
std::optional<std::string> parameter_skill_name(const std::optional<std::string>& parameters) {
  if (!parameters) return std::nullopt;
  auto parsed = nlohmann::json::parse(*parameters, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto name = parsed.find("skill_name");
  if (name == parsed.end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

}  // namespace

std::optional<float> keyword_match_score(std::string_view lowered_sentence,
                                         std::string_view keyword) {
  const std::string lowered = util::to_lower(keyword);
  const std::size_t alphanumerics = alphanumeric_count(lowered);
  if (alphanumerics < 2) return std::nullopt;
  if (lowered == lowered_sentence) return 1.0f;
  const auto at = lowered_sentence.find(lowered);
  if (at == std::string_view::npos) return std::nullopt;
  const auto end = at + lowered.size();
  const bool free_before =
      at == 0 || !ascii_alnum(static_cast<unsigned char>(lowered_sentence[at - 1]));
  const bool free_after = end >= lowered_sentence.size() ||
                          !ascii_alnum(static_cast<unsigned char>(lowered_sentence[end]));
  if (free_before && free_after) return 0.8f;
  // Only the first occurrence is tried for standing alone; any occurrence
  // of a long enough keyword still counts as a weaker match.
  if (alphanumerics > 3) return 0.5f;
  return std::nullopt;
}

bool is_skill_load(const IntentMatch& match, bool or_ld4) {
  return match.tool_name == "qc_load_skill" || (or_ld4 && match.tool_name == "ld4_load_skill");
}

bool is_help_skill(const IntentMatch& match) {
  if (!is_skill_load(match)) return false;
  auto name = parameter_skill_name(match.tool_parameters);
  return name && (*name == "hello-world" || *name == "qo-hello" || *name == "hello");
}

std::string skill_key(const IntentMatch& match) {
  if (!is_skill_load(match)) return {};
  return parameter_skill_name(match.tool_parameters).value_or("");
}

std::vector<IntentMatch> rank_keyword_rows(const std::vector<MatchedMappingRow>& rows,
                                           std::string_view lowered_sentence) {
  struct Group {
    std::string_view keyword;
    float best = 0.0f;
    std::int32_t top_priority = 0;
    std::vector<std::pair<const MatchedMappingRow*, float>> rows;
  };
  std::vector<Group> groups;
  std::map<std::string_view, std::size_t> by_keyword;
  for (const auto& row : rows) {
    auto score = keyword_match_score(lowered_sentence, row.keyword);
    if (!score) continue;
    auto [slot, fresh] = by_keyword.try_emplace(row.keyword, groups.size());
    if (fresh) groups.push_back(Group{row.keyword, *score, row.priority, {}});
    Group& group = groups[slot->second];
    group.best = std::max(group.best, *score);
    group.top_priority = std::max(group.top_priority, row.priority);
    group.rows.emplace_back(&row, *score);
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.best != b.best) return a.best > b.best;
    return a.keyword < b.keyword;
  });

  std::vector<IntentMatch> matches;
  std::vector<std::tuple<std::string, std::string, std::string>> taken;
  for (const auto& group : groups) {
    for (const auto& [row, score] : group.rows) {
      if (row->priority != group.top_priority) continue;
      IntentMatch match{row->server_name,     row->tool_name,       std::string(group.keyword),
                        row->tool_parameters, row->execution_phase, score};
      auto key = std::tuple{match.server_name, match.tool_name, skill_key(match)};
      if (std::find(taken.begin(), taken.end(), key) != taken.end()) continue;
      taken.push_back(std::move(key));
      matches.push_back(std::move(match));
    }
  }
  std::stable_sort(matches.begin(), matches.end(), [](const IntentMatch& a, const IntentMatch& b) {
    return a.confidence > b.confidence;
  });
  return matches;
}

void BrainLoader::filter_help_skill(std::vector<IntentMatch>& matches) {
  if (std::all_of(matches.begin(), matches.end(), is_help_skill)) return;
  const bool other_skill = std::any_of(matches.begin(), matches.end(), [](const IntentMatch& m) {
    return is_skill_load(m) && !is_help_skill(m);
  });
  const auto removed = std::erase_if(matches, is_help_skill);
  if (removed == 0) return;
  project::print_error_text(
      fmt::format("[Routing] help skill dropped: the message also matched {}\n",
                  other_skill ? "another skill" : "a tool"));
}

IntentSelection select_routed_intents(const std::vector<IntentMatch>& candidates, bool allow_fan) {
  if (candidates.empty()) return {};

  const IntentMatch* skill = nullptr;
  for (const auto& candidate : candidates) {
    if (!is_skill_load(candidate, false) || candidate.confidence < 0.5f) continue;
    if (skill == nullptr || candidate.confidence >= skill->confidence) skill = &candidate;
  }
  if (skill != nullptr) {
    debug_note(fmt::format("🥇 [Routing] Layer-1 skill precedence: {}::{} (kw: {}, conf: {:.2f})",
                           skill->server_name, skill->tool_name, skill->keyword,
                           skill->confidence));
    return {IntentSelection::Kind::Confident, {*skill}};
  }

  if (allow_fan && candidates.size() >= 2) {
    bool fan = std::all_of(candidates.begin(), candidates.end(),
                           [](const IntentMatch& m) { return m.confidence >= 0.5f; });
    for (std::size_t i = 0; fan && i < candidates.size(); ++i)
      for (std::size_t j = i + 1; fan && j < candidates.size(); ++j)
        fan = candidates[i].server_name != candidates[j].server_name ||
              candidates[i].tool_name != candidates[j].tool_name;
    if (fan) return {IntentSelection::Kind::Confident, candidates};
  }

  if (candidates.front().confidence < 0.3f) return {};
  return {IntentSelection::Kind::Confident, {candidates.front()}};
}

}  // namespace orv::brain_loader
