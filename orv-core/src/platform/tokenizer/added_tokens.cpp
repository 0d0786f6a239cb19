/*
 * Reads the list of added tokens and cuts text at them. from_json checks the entries and builds
 * two tries, one for tokens marked normalized and one for the rest, whose values are indexes into
 * tokens_. split walks the text and asks match_at at each character it reaches; a hit becomes a
 * segment with the token's id, and the text between hits goes out with id -1. Segments are views,
 * so the searched text must outlive them.
 */
#include "tokenizer/added_tokens.h"

#include <nlohmann/json.hpp>

#include "tokenizer/components.h"
#include "tokenizer/unicode.h"

namespace orv::tokenizer {
namespace {

// The code point that ends just before byte `at` of valid UTF-8 text.
char32_t previous(std::string_view text, std::size_t at) {
  // Needs at > 0, or the subtraction wraps. The loop steps back over continuation bytes
  // (10xxxxxx): for "aé" and at = 3 it goes from 2 to 1, where "é" starts.
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return unicode::next(text, start);
}

}  // namespace

Result<AddedTokens> AddedTokens::from_json(const nlohmann::json& list) {
  AddedTokens added;
  if (list.is_null()) return added;
  if (!list.is_array()) return fail("\"added_tokens\" is not a list");
  for (const auto& entry : list) {
    auto content = string_field(entry, "content", "");
    auto id = int_field(entry, "id", -1);
    auto single_word = bool_field(entry, "single_word", false);
    auto lstrip = bool_field(entry, "lstrip", false);
    auto rstrip = bool_field(entry, "rstrip", false);
    auto special = bool_field(entry, "special", false);
    if (!content) return fail(content.error().context("added_tokens"));
    if (!id) return fail(id.error().context("added_tokens"));
    if (!single_word) return fail(single_word.error().context("added_tokens"));
    if (!lstrip) return fail(lstrip.error().context("added_tokens"));
    if (!rstrip) return fail(rstrip.error().context("added_tokens"));
    if (!special) return fail(special.error().context("added_tokens"));
    // Special tokens are matched as written unless the file says otherwise.
    auto normalized = bool_field(entry, "normalized", !*special);
    if (!normalized) return fail(normalized.error().context("added_tokens"));
    if (content->empty()) return fail("added_tokens: a token has no content");
    // A missing id was read as -1, so it is refused here too.
    if (*id < 0 || *id > INT32_MAX) return fail("added_tokens: " + *content + " has no valid id");
    added.tokens_.push_back({std::move(*content), *id, *single_word, *lstrip, *rstrip, *normalized});
    added.id_limit_ = std::max(added.id_limit_, static_cast<std::size_t>(*id) + 1);
  }
  // The views point into the strings of tokens_, so they are gathered only once that vector has
  // stopped growing; a reallocation would move short strings and leave views dangling.
  std::vector<std::pair<std::string_view, std::int32_t>> raw, normalized;
  for (std::size_t i = 0; i < added.tokens_.size(); ++i) {
    const Token& t = added.tokens_[i];
    (t.normalized ? normalized : raw).emplace_back(t.content, static_cast<std::int32_t>(i));
  }
  // Both flags are set before the lists are moved into the tries.
  added.any_raw_ = !raw.empty();
  added.any_normalized_ = !normalized.empty();
  added.raw_ = Trie(std::move(raw));
  added.normalized_ = Trie(std::move(normalized));
  return added;
}

// A linear scan; of tokens with equal content the first listed is found.
std::optional<std::int64_t> AddedTokens::find(std::string_view content) const {
  for (const Token& t : tokens_)
    if (t.content == content) return t.id;
  return std::nullopt;
}

int AddedTokens::match_at(std::string_view text, std::size_t at, const Trie& trie) const {
  Trie::Node node = Trie::kRoot;
  int best = -1;
  for (std::size_t i = at; i < text.size(); ++i) {
    node = trie.child(node, static_cast<unsigned char>(text[i]));
    if (node == Trie::kNone) break;
    if (trie.value(node) >= 0) best = trie.value(node);
  }
  if (best < 0) return -1;
  const Token& t = tokens_[static_cast<std::size_t>(best)];
  // Only the longest match is tested for standing alone. If a word character touches it on either
  // side there is no match here, and shorter tokens are not tried.
  if (t.single_word) {
    const std::size_t end = at + t.content.size();
    if (at > 0 && unicode::is_word_char(previous(text, at))) return -1;
    std::size_t i = end;
    if (end < text.size() && unicode::is_word_char(unicode::next(text, i))) return -1;
  }
  return best;
}

std::vector<Segment> AddedTokens::split(std::string_view text, bool normalized) const {
  std::vector<Segment> out;
  if (normalized ? !any_normalized_ : !any_raw_) {
    if (!text.empty()) out.push_back({text, -1, 0});
    return out;
  }
  const Trie& trie = normalized ? normalized_ : raw_;
  std::size_t plain_begin = 0;  // start of the text not yet given out
  for (std::size_t at = 0; at < text.size();) {
    const int found = match_at(text, at, trie);
    if (found < 0) {
      // Moves on by a whole character, so no match is tried inside a multi-byte sequence.
      at += unicode::sequence_length(static_cast<unsigned char>(text[at]));
      continue;
    }
    const Token& t = tokens_[static_cast<std::size_t>(found)];
    // With both flags set, "[M]" in "a [M] b" is found at 2 to 5 and widens to 1 to 6, giving "a",
    // " [M] " and "b".
    std::size_t begin = at, end = at + t.content.size();
    // lstrip and rstrip take the white space beside the token with it.
    if (t.lstrip)
      while (begin > plain_begin) {
        // plain_begin bounds the walk back, so white space already given out with an earlier token
        // is not taken twice.
        std::size_t s = begin - 1;
        while (s > plain_begin && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
        std::size_t i = s;
        if (!unicode::is_whitespace(unicode::next(text, i))) break;
        begin = s;
      }
    if (t.rstrip)
      while (end < text.size()) {
        std::size_t i = end;
        if (!unicode::is_whitespace(unicode::next(text, i))) break;
        end = i;
      }
    if (begin > plain_begin) out.push_back({text.substr(plain_begin, begin - plain_begin), -1, plain_begin});
    out.push_back({text.substr(begin, end - begin), t.id, begin});
    // A token's content is never empty, so this always moves forward.
    plain_begin = at = end;
  }
  if (plain_begin < text.size())
    out.push_back({text.substr(plain_begin), -1, plain_begin});
  return out;
}

}  // namespace orv::tokenizer
