// The Unicode character classes that text heuristics outside the tokenizer
// lean on.
#include "tokenizer/unicode.h"

#include <gtest/gtest.h>

namespace orv::tokenizer::unicode {
namespace {

TEST(UnicodeClasses, AlphanumericFollowsTheAlphabeticAndNumericProperties) {
  struct Case {
    char32_t c;
    bool expected;
  };
  const Case cases[] = {
      {U'a', true},     {U'Z', true},     {U'7', true},   {U'_', false},
      {U'-', false},    {U' ', false},    {U'é', true},   {U'ß', true},
      {U'\u0663', true},  // Arabic-Indic digit three (Nd)
      {U'\u2167', true},  // Roman numeral eight (Nl)
      {U'\u00BD', true},  // vulgar fraction one half (No)
      {U'\u093F', true},  // Devanagari vowel sign I: a mark Unicode counts as alphabetic
      {U'\u0301', false}, // combining acute accent: a mark that is not
      {U'\u2014', false}, {U'\U0001F600', false}, {U'\uFFFD', false},
  };
  for (const Case& k : cases)
    EXPECT_EQ(is_alphanumeric(k.c), k.expected) << "U+" << std::hex << static_cast<unsigned>(k.c);
}

}  // namespace
}  // namespace orv::tokenizer::unicode
