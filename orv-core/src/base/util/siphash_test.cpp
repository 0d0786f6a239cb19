// SipHash-1-3 with zero keys: a pinned value and the block boundaries.
#include "util/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace orv::util {
namespace {

TEST(SipHash13, PinnedValueOfOneWholeWord) {
  // "D:\work" and a 0xFF byte make exactly one 8-byte word, so the low half
  // covers the word rounds, the length word and the finishing rounds.
  std::string bytes = "D:\\work";
  bytes.push_back(static_cast<char>(0xFF));
  EXPECT_EQ(static_cast<std::uint32_t>(siphash13(bytes)), 0x5071ae69u);
}

TEST(SipHash13, EveryLengthAroundTheWordSizeHashesApart) {
  // A tail byte lost or a length byte misplaced makes neighbouring prefixes
  // (or a prefix and its zero-padded form) collide.
  std::set<std::uint64_t> seen;
  const std::string text = "abcdefghijklmnopqrstuvwxyz";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    EXPECT_TRUE(seen.insert(siphash13(text.substr(0, n))).second) << n;
    EXPECT_NE(siphash13(text.substr(0, n)), siphash13(text.substr(0, n) + std::string(1, '\0'))) << n;
  }
}

}  // namespace
}  // namespace orv::util
