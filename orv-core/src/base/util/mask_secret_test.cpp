// Tests of the display form of a secret.
#include "util/mask_secret.h"

#include <gtest/gtest.h>

namespace orv::util {
namespace {

TEST(MaskSecret, CountsCharactersNotBytes) {
  EXPECT_EQ(mask_secret(""), "***");
  EXPECT_EQ(mask_secret("abc"), "a...");
  EXPECT_EQ(mask_secret("\xC3\xA9t\xC3\xA9"), "\xC3\xA9...");
  EXPECT_EQ(mask_secret("sk-abcdefghi"), "sk-a...fghi");  // 12 characters
  // 12 characters, several of them two or four bytes long.
  EXPECT_EQ(mask_secret("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"
                        "abcd\xF0\x9F\x94\x91xyz"),
            "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F...\xF0\x9F\x94\x91xyz");
}

TEST(MaskSecret, NeverShowsMostOfAShortSecret) {
  // Four characters at each end would be the whole of an 8-character secret.
  EXPECT_EQ(mask_secret("abcdefgh"), "a...");
  EXPECT_EQ(mask_secret("abcdefghijk"), "a...");
}

}  // namespace
}  // namespace orv::util
