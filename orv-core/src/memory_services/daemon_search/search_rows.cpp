// Display text, age labels and injection candidates of search rows; see
// search_rows.h.
#include "daemon_search/search_rows.h"

#include <algorithm>
#include <utility>

#include "inject_select/inject_config.h"
#include "memory/age_label.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::daemon_search {
namespace {

constexpr std::size_t kDisplayChars = 280;

// Only the first separator counts: "a - b - c" cut at " - " leaves "b - c". Text without the
// separator comes back whole.
std::string_view after_first(std::string_view text, std::string_view separator) {
  const auto at = text.find(separator);
  return at == std::string_view::npos ? text : text.substr(at + separator.size());
}

// A leading "[TAG] " marker of capitals and "_" (at least one), or nothing.
std::string_view without_tag_marker(std::string_view text) {
  if (!text.starts_with('[')) return text;
  const auto close = text.find("] ");
  // In "[] x" the "] " is found at 1, which means an empty tag, so the text stays; "[A] x" has it
  // at 2, the smallest position that holds a tag.
  if (close == std::string_view::npos || close < 2) return text;
  const std::string_view tag = text.substr(1, close - 1);
  const bool capitals = std::all_of(tag.begin(), tag.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
  return capitals ? text.substr(close + 2) : text;
}

// The pointer leads into the row and lives no longer than it. A key holding JSON null still gives
// a pointer, so callers check the type themselves.
const nlohmann::json* member(const SearchRow& row, const char* key) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(key);
  return it == row.end() ? nullptr : &*it;
}

// The view borrows the string stored in the row, so the row must outlive it and stay unchanged
// meanwhile.
std::optional<std::string_view> text_member(const SearchRow& row, const char* key) {
  const auto* value = member(row, key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string_view(*value->get_ptr<const std::string*>());
}

// Takes a pointer so that a result of member() can be passed straight in, with nullptr simply
// giving nothing.
std::optional<double> number_member(const nlohmann::json* object, const char* key) {
  if (!object || !object->is_object()) return std::nullopt;
  auto it = object->find(key);
  if (it == object->end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A missing or non-numeric multiplier means not demoted, and so does exactly 1.0.
bool below_one(const SearchRow& row, const char* key) {
  const auto value = number_member(member(row, "score_breakdown"), key);
  return value && *value < 1.0;
}

}  // namespace

std::string clean_memory_text(std::string_view text) {
  // The end is trimmed once here and nothing below uncovers white space
  // there, so each later trim only has the start to do.
  std::string_view rest = util::trim(text);
  // In "## Preferences - - [PREF] Likes green tea" this leaves "- [PREF] Likes green tea"; the
  // loop then takes the bullet and the last step the marker.
  if (rest.size() >= 2 && rest.starts_with("##")) rest = after_first(rest, " - ");
  // Bullets come off as often as they repeat, but a scope label ends the loop, so a dash behind
  // the label is kept as content.
  for (;;) {
    if (rest.size() >= 2 && rest.starts_with("- ")) {
      rest = util::trim(rest.substr(2));
      continue;
    }
    if (rest.size() >= 6 && rest.starts_with("scope:")) rest = after_first(rest, " | ");
    break;
  }
  rest = without_tag_marker(rest);
  return std::string(util::trim(rest));
}

std::string display_text(const SearchRow& row) {
  std::string text(text_member(row, "text").value_or(""));
  // Line feeds go before the cleaning, so a separator may span two lines: "## Title\n- item"
  // becomes "## Title - item" and is cut to "item".
  std::replace(text.begin(), text.end(), '\n', ' ');
  // Cutting comes last, so removed prefixes do not use up any of the 280 characters.
  return util::first_chars(clean_memory_text(text), kDisplayChars);
}

void LabelRegistry::record(const std::string& text, std::string prefix) {
  std::lock_guard lock(mutex_);
  prefixes_.try_emplace(text, std::move(prefix));
}

// Returns a copy, because a reference into the map would be used after the lock is released.
std::optional<std::string> LabelRegistry::prefix_of(const std::string& text) const {
  std::lock_guard lock(mutex_);
  auto it = prefixes_.find(text);
  if (it == prefixes_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> LabelRegistry::snapshot() const {
  std::lock_guard lock(mutex_);
  return prefixes_;
}

void label_live_rows(LabelRegistry& registry, const SearchRows& rows) {
  for (const auto& row : rows) {
    // Skipped rows leave their text free, so a live row with the same display text further on can
    // still record its own prefix.
    if (text_member(row, "superseded_at") || below_one(row, "superseded_mult") || below_one(row, "dup_mult"))
      continue;
    record_age_label(registry, display_text(row), text_member(row, "chunk_tag"), text_member(row, "created_at"),
                     text_member(row, "superseded_at"));
  }
}

void record_age_label(LabelRegistry& registry, std::string_view display_text,
                      std::optional<std::string_view> chunk_tag, std::optional<std::string_view> created_at,
                      std::optional<std::string_view> superseded_at) {
  const auto label = memory::age_label::age_label(chunk_tag, created_at, superseded_at);
  if (!label) return;
  // The selection shows a memory file by its fact line, so that is the
  // text its label must be found under.
  std::string key = inject_select::is_file_like(display_text)
                        ? inject_select::extract_fact_line(display_text).value_or("")
                        : std::string(display_text);
  // Also catches a memory file without a fact line, whose key was set to "" above.
  if (util::trim(key).empty()) return;
  registry.record(key, "(" + *label + ") ");
}

inject_select::InjectCandidate row_to_inject_candidate(const SearchRow& row) {
  const auto& config = inject_select::inject_config();
  inject_select::InjectCandidate candidate;
  candidate.text = display_text(row);

  const auto raw = number_member(&row, "raw_vector_sim");
  const bool superseded = below_one(row, "superseded_mult");
  const bool duplicate = below_one(row, "dup_mult");
  // A demoted row starts from zero whatever its similarity; a row without a numeric similarity
  // does too.
  candidate.score = superseded || duplicate ? 0.0 : raw.value_or(0.0);

  const auto* pinned = member(row, "pinned");
  const auto tag = text_member(row, "chunk_tag");
  const bool topic_tagged =
      tag && !tag->empty() && std::find(config.topic_tags.begin(), config.topic_tags.end(), *tag) != config.topic_tags.end();
  // Supersession rules out the lift entirely, while a duplicate may still be lifted. "pinned" must
  // be the boolean true; the text "true" does not count.
  const bool lifted = !superseded && ((pinned && pinned->is_boolean() && pinned->get<bool>()) || topic_tagged);
  // The raw similarity is tested, not the score, which is already 0 for a duplicate. With a floor
  // of 0.76, a pinned duplicate at 0.80 goes from 0 to 0.76, while a live row at 0.91 keeps 0.91
  // because of the max.
  if (lifted && raw && *raw >= config.floor - config.bypass_margin)
    candidate.score = std::max(candidate.score, config.floor);

  const auto* breakdown = member(row, "score_breakdown");
  // The cosine sits two levels down, in score_breakdown.key_hit; if either level is missing or not
  // an object, fact_cosine stays unset.
  if (breakdown && breakdown->is_object())
    if (auto key_hit = breakdown->find("key_hit"); key_hit != breakdown->end())
      candidate.fact_cosine = number_member(&*key_hit, "fact_cosine");
  candidate.chunk_scope = std::string(text_member(row, "chunk_scope").value_or(""));
  if (auto created = text_member(row, "created_at")) candidate.created_at = std::string(*created);
  return candidate;
}

}  // namespace orv::daemon_search
