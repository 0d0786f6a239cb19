// Normal forms, content words and the similarity of commitment texts.
#include "commitments/similarity.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "tokenizer/unicode.h"
#include "util/text.h"

namespace orv::commitments {
namespace {

constexpr std::array<std::string_view, 27> kStopWords = {
    "a",   "i",   "an",  "at",   "in",   "on",   "to",   "of",    "my",
    "or",  "by",  "as",  "is",   "it",   "me",   "pm",   "am",    "the",
    "for", "our", "and", "with", "next", "this", "that", "about", "around"};

bool is_alnum(char32_t c) { return c != U'_' && tokenizer::unicode::is_word_char(c); }

// The member as a normal form; "" when it is missing or not a text.
std::string member_text(const nlohmann::json& ref, const char* key) {
  if (!ref.is_object()) return "";
  const auto it = ref.find(key);
  if (it == ref.end() || !it->is_string()) return "";
  return normalize_text(it->get_ref<const std::string&>());
}

void add_word(std::string word, std::vector<std::string>& out) {
  if (std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end()) return;
  if (word == "two") {
    word = "2";
  } else if (word == "three") {
    word = "3";
  } else if (word == "four") {
    word = "4";
  }
  if (word.size() >= 5 && word.back() == 's') word.pop_back();
  if (std::find(out.begin(), out.end(), word) == out.end()) out.push_back(std::move(word));
}

}  // namespace

std::string normalize_text(std::string_view text) {
  std::string joined;
  for (const auto word : util::white_space_words(text)) {
    if (!joined.empty()) joined += ' ';
    joined.append(word);
  }
  return util::to_lower(joined);
}

std::vector<KeyPair> loop_keys(std::span<const nlohmann::json> loops) {
  std::vector<KeyPair> keys;
  keys.reserve(loops.size());
  for (const auto& loop : loops) {
    const auto ref = loop.is_object() ? loop.find("ref") : loop.end();
    if (ref == loop.end()) {
      keys.emplace_back("", "");
      continue;
    }
    keys.emplace_back(member_text(*ref, "what"), member_text(*ref, "party"));
  }
  return keys;
}

std::vector<std::string> content_words(std::string_view text) {
  const std::string lower = util::to_lower(text);
  std::vector<std::string> out;
  std::size_t word_start = std::string::npos;
  for (std::size_t i = 0; i < lower.size();) {
    const std::size_t at = i;
    const char32_t c = tokenizer::unicode::next(lower, i);
    if (is_alnum(c)) {
      if (word_start == std::string::npos) word_start = at;
      continue;
    }
    if (word_start != std::string::npos) add_word(lower.substr(word_start, at - word_start), out);
    word_start = std::string::npos;
  }
  if (word_start != std::string::npos) add_word(lower.substr(word_start), out);
  return out;
}

bool similar_what(std::string_view a, std::string_view b) {
  const auto first = content_words(a);
  const auto second = content_words(b);
  if (first.size() < 3 || second.size() < 3) return false;
  const auto& shorter = second.size() < first.size() ? second : first;
  const auto& longer = second.size() < first.size() ? first : second;
  std::size_t shared = 0;
  for (const auto& word : shorter)
    if (std::find(longer.begin(), longer.end(), word) != longer.end()) ++shared;
  return shared >= 3 && shared * 10 >= shorter.size() * 7;
}

}  // namespace orv::commitments
