// The added tokens of a tokenizer file (special tokens such as "[CLS]" and
// any others the file lists): found in the text before the model sees it
// and given their own ids. Tokens marked `normalized` are looked for in the
// normalised text, the others in the raw text. Immutable once built;
// thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/trie.h"
#include "util/error.h"

namespace orv::tokenizer {

// A stretch of text: either an added token (`id` ≥ 0) or text for the
// model, with its byte position in the text that was searched.
struct Segment {
  std::string_view text;
  std::int64_t id = -1;
  std::size_t begin = 0;
};

class AddedTokens {
 public:
  AddedTokens() = default;
  // From the file's "added_tokens" list (null: none).
  static Result<AddedTokens> from_json(const nlohmann::json& list);

  // Cuts `text` at the tokens of one kind (normalised or not), leftmost
  // first and longest of those that start at one place.
  std::vector<Segment> split(std::string_view text, bool normalized) const;

  std::optional<std::int64_t> find(std::string_view content) const;
  // One more than the largest id (0 when there are none).
  std::size_t id_limit() const { return id_limit_; }

 private:
  struct Token {
    std::string content;
    std::int64_t id;
    bool single_word, lstrip, rstrip, normalized;
  };
  // The token matched at `at` (index into tokens_), or -1.
  int match_at(std::string_view text, std::size_t at, const Trie& trie) const;

  std::vector<Token> tokens_;
  Trie raw_, normalized_;
  bool any_raw_ = false, any_normalized_ = false;
  std::size_t id_limit_ = 0;
};

}  // namespace orv::tokenizer
