// The double-array walk: each unit holds a label byte, a leaf flag and the
// offset (XOR-ed with the position) to its children; a leaf's value unit
// sits at the child position of label 0.
#include "tokenizer/precompiled.h"

#include <cstring>

#include "tokenizer/unicode.h"
#include "util/base64.h"

namespace orv::tokenizer {
namespace {

// Rewrites text through a flat table of keys and replacements. from_bytes splits a map into trie
// units and a block of replacement strings; apply then moves through the text, asking longest_key
// at each position which key to replace. The bit helpers here take a unit apart for that walk. A
// map without units hands text back unchanged.
bool has_leaf(std::uint32_t unit) { return ((unit >> 8) & 1) == 1; }
std::uint32_t value(std::uint32_t unit) { return unit & 0x7FFFFFFFu; }
// Bit 31 stays in the result, so a unit that has it set never equals a text byte.
std::uint32_t label(std::uint32_t unit) { return unit & (0x80000000u | 0xFFu); }
// Bit 9 scales the offset by 256: unit 0x400 gives 1, unit 0x600 gives 1 << 8 = 256.
std::uint32_t offset(std::uint32_t unit) { return (unit >> 10) << ((unit & (1u << 9)) >> 6); }

}  // namespace

Result<CharsMap> CharsMap::from_base64(std::string_view text) {
  auto bytes = util::base64_decode(text);
  if (!bytes) return fail("the character map is not base64");
  return from_bytes(std::move(*bytes));
}

Result<CharsMap> CharsMap::from_bytes(std::string bytes) {
  CharsMap map;
  if (bytes.empty()) return map;
  if (bytes.size() < 4) return fail("the character map is cut short");
  std::uint32_t trie_size = 0;
  for (int k = 3; k >= 0; --k) trie_size = (trie_size << 8) | static_cast<unsigned char>(bytes[k]);
  // The length test above keeps bytes.size() - 4 from wrapping.
  if (trie_size % 4 != 0 || trie_size > bytes.size() - 4)
    return fail("the character map's trie size does not fit the map");
  map.units_.resize(trie_size / 4);
  for (std::size_t u = 0; u < map.units_.size(); ++u) {
    std::uint32_t unit = 0;
    for (int k = 3; k >= 0; --k)
      unit = (unit << 8) | static_cast<unsigned char>(bytes[4 + u * 4 + static_cast<std::size_t>(k)]);
    map.units_[u] = unit;
  }
  map.replacements_ = bytes.substr(4 + trie_size);
  return map;
}

std::pair<std::size_t, std::uint32_t> CharsMap::longest_key(std::string_view text) const {
  std::pair<std::size_t, std::uint32_t> best{0, 0};
  if (units_.empty()) return best;
  std::size_t pos = offset(units_[0]);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Label 0 leads to a value unit, so a NUL in the text must not be followed as a key byte.
    if (c == 0) break;
    pos ^= c;
    if (pos >= units_.size()) break;
    const std::uint32_t unit = units_[pos];
    if (label(unit) != c) break;
    pos ^= offset(unit);
    if (pos >= units_.size()) break;
    // A longer key overwrites a shorter one; if the walk then fails, the last complete key stands.
    if (has_leaf(unit)) best = {i + 1, value(units_[pos])};
  }
  return best;
}

std::string CharsMap::apply(std::string_view text) const {
  if (units_.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto [length, at] = longest_key(text.substr(i));
    // An offset outside the replacements counts as no key, and the character is copied instead.
    if (length > 0 && at < replacements_.size()) {
      out.append(replacements_.c_str() + at);
      i += length;
      continue;
    }
    const std::size_t n = unicode::sequence_length(static_cast<unsigned char>(text[i]));
    out.append(text, i, n);
    i += n;
  }
  return out;
}

}  // namespace orv::tokenizer
