// The display clip: trimming, line feeds and the 90-character cut, counted
// in characters, not bytes.
#include "loops/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::loops {
namespace {

std::string times(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ClipForDisplay, TrimsJoinsLinesAndCutsPastNinety) {
  EXPECT_EQ(clip_for_display("  \n likes tea\nand cake \n"), "likes tea and cake");
  EXPECT_EQ(clip_for_display(""), "");
  EXPECT_EQ(clip_for_display(times("a", 90)), times("a", 90));
  EXPECT_EQ(clip_for_display(times("a", 91)), times("a", 89) + "\u2026");
  EXPECT_EQ(clip_for_display(times("b", 200)), times("b", 89) + "\u2026");
  // Blanks around the text do not count towards its length.
  EXPECT_EQ(clip_for_display("   " + times("c", 90) + "\n\n"), times("c", 90));
  // Characters, not bytes: 90 two-byte letters stay whole, 91 are cut.
  EXPECT_EQ(clip_for_display(times("\u00e9", 90)), times("\u00e9", 90));
  EXPECT_EQ(clip_for_display(times("\u00e9", 91)), times("\u00e9", 89) + "\u2026");
}

}  // namespace
}  // namespace orv::loops
