// The patterns of tokenizer files, compiled by Oniguruma (the syntax those
// patterns are written in: lookahead, \p{L} classes, possessive forms), and
// other patterns that need Unicode classes and word boundaries. A
// compiled Regex is immutable; any number of threads may search with it at
// once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace orv::tokenizer {

// A byte range [begin, end) of a text.
using Span = std::pair<std::size_t, std::size_t>;

class Regex {
 public:
  // Fails with Oniguruma's message for a pattern it cannot compile.
  static Result<Regex> compile(std::string_view pattern);

  // The successive non-overlapping matches of the pattern in valid UTF-8
  // `text`, left to right; empty matches are skipped.
  std::vector<Span> find_all(std::string_view text) const;

  // The first match starting at or after byte `from` of valid UTF-8
  // `text` (look-behind and \b still see the bytes before `from`): the
  // whole match first, then each capture group, nothing for a group that
  // took no part. Nothing when there is no match.
  using Groups = std::vector<std::optional<Span>>;
  std::optional<Groups> search(std::string_view text, std::size_t from = 0) const;

 private:
  struct Compiled;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

// The successive non-overlapping occurrences of `needle` (not empty).
std::vector<Span> find_all_literal(std::string_view text, std::string_view needle);

}  // namespace orv::tokenizer
