// The precompiled character map of SentencePiece-style tokenizer files: a
// double-array trie over UTF-8 byte strings whose leaves point into a block
// of replacement strings. Normalising takes, at each position, the longest
// key that starts there and writes its replacement; a position no key
// starts at keeps its character. Immutable once read; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::tokenizer {

class CharsMap {
 public:
  // The file's base64 text (canonical and padded, as util::base64_decode
  // takes it): a little-endian 32-bit byte size of the trie, the trie's
  // 32-bit units, then the NUL-ended replacement strings. An empty text
  // gives a map that changes nothing.
  static Result<CharsMap> from_base64(std::string_view text);
  static Result<CharsMap> from_bytes(std::string bytes);

  std::string apply(std::string_view text) const;

 private:
  // The byte length and replacement offset of the longest key that starts
  // `text`; length 0 when none does.
  std::pair<std::size_t, std::uint32_t> longest_key(std::string_view text) const;

  std::vector<std::uint32_t> units_;
  std::string replacements_;
};

}  // namespace orv::tokenizer
