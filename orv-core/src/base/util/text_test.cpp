// Tests of UTF-8 validation and repair, trimming, quoting and number reading.
#include "util/text.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace orv::util {
namespace {

TEST(Utf8, ValidityAndRepair) {
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  };
  // Some literals are split, as in "\xFF" "b", because a hex escape swallows every hex digit that
  // follows it.
  const std::vector<Case> cases = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", true, "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a\uFFFD" "b"},
      {"\xC0\xAF", false, "\uFFFD\uFFFD"},           // overlong '/': two maximal subparts
      {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"x\xE2\x82", false, "x\uFFFD"},                // truncated at the end: one subpart
      {"\xE2\x82" "a", false, "\uFFFD" "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.repaired;
    EXPECT_EQ(to_valid_utf8(c.in), c.repaired);
    // Repair must give well-formed text for every row, the broken ones included.
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.in)));
  }
}

TEST(Utf8, PathTextAndLength) {
  EXPECT_EQ(path_text(std::filesystem::path("/a/b c/\xC3\xA9.md")), "/a/b c/\xC3\xA9.md");
  // A lone continuation byte is legal in a file name on POSIX but not in UTF-8, so it shows as
  // U+FFFD.
  EXPECT_EQ(path_text(std::filesystem::path("/a/\x80")), "/a/\uFFFD");
  // Seven bytes (1 + 2 + 4) make three code points.
  EXPECT_EQ(utf8_length("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

TEST(Utf8, FirstCharsCutsBetweenCharacters) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a, é, an emoji, z
  EXPECT_EQ(first_chars(text, 0), "");
  // Two characters take three bytes here, so a count of bytes would split the é.
  EXPECT_EQ(first_chars(text, 2), "a\xC3\xA9");
  EXPECT_EQ(first_chars(text, 3), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(first_chars(text, 4), text);
  // A count beyond the end is no error.
  EXPECT_EQ(first_chars(text, 40), text);
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  \t\r\n x y \n"), "x y");
  EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80v\xE2\x80\xA8"), "v");  // NBSP, ideographic space, LS
  EXPECT_EQ(trim("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(trim("   "), "");
  // The bad byte is kept and only the space after it goes, because trim removes white space and
  // repairs nothing.
  EXPECT_EQ(trim("\xFF "), "\xFF");
}

TEST(Text, NextLineDropsTheBreakAndACarriageReturnBeforeIt) {
  // Covers a "\r\n" break, an empty line, a doubled "\r" of which one stays, and a last line
  // without a break.
  std::string_view rest = "one\r\n\ntwo\r\r\nthree";
  std::vector<std::string_view> lines;
  while (!rest.empty()) lines.push_back(next_line(rest));
  EXPECT_EQ(lines, (std::vector<std::string_view>{"one", "", "two\r", "three"}));
  // A final break leaves nothing behind, so it does not start another empty line.
  rest = "last\n";
  EXPECT_EQ(next_line(rest), "last");
  EXPECT_EQ(rest, "");
}

TEST(Text, Quoted) {
  EXPECT_EQ(quoted("abc"), "\"abc\"");
  EXPECT_EQ(quoted("a\"b\\c\n\t\x01'"), "\"a\\\"b\\\\c\\n\\t\\u{1}'\"");
  EXPECT_EQ(quoted("\xC3\xA9"), "\"\xC3\xA9\"");
}

// The cases beyond ASCII rely on the C.UTF-8 locale; without it to_lower changes ASCII letters
// only.
TEST(Text, LowerCaseFollowsUnicode) {
  EXPECT_EQ(to_lower("API_Key 42"), "api_key 42");
  EXPECT_EQ(to_lower("ÄÖÜ ÉCOLE"), "äöü école");
  EXPECT_EQ(to_lower("ПАРОЛЬ"), "пароль");
  EXPECT_EQ(to_lower("\xC4\xB0stanbul"), "i\xCC\x87stanbul");        // U+0130
  EXPECT_EQ(to_lower("ΟΔΟΣ ΣΑ"), "οδος σα");                          // final sigma only at a word's end
  EXPECT_EQ(to_lower("a\xFF" "B"), "a\xEF\xBF\xBD" "b");              // repaired, then lowered
  EXPECT_EQ(to_lower(""), "");
}

TEST(Text, AsciiCaseFoldingComparesLettersOnly) {
  EXPECT_TRUE(ascii_iequals("FaLsE", "false"));
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_TRUE(ascii_iequals("@Acme/Weather", "@acme/WEATHER"));
  EXPECT_FALSE(ascii_iequals("false", "fals"));
  // Folding by setting the 0x20 bit would make these two equal, so the range check on letters
  // matters.
  EXPECT_FALSE(ascii_iequals("[", "{"));  // 0x5B and 0x7B differ by the case bit only
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));  // É and é: not ASCII
  EXPECT_EQ(ascii_lower("Chrome-DevTools [Z@]"), "chrome-devtools [z@]");  // '@', '[' stay
  EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // É stays as it is
}

// Leading zeros are accepted. The largest value and the one just above it pin the overflow check,
// and signs, blanks and non-ASCII digits are refused.
TEST(ParseU64, Table) {
  const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>>>
      cases = {
          {std::nullopt, std::nullopt},
          {"0", 0},
          {"12", 12},
          {"+12", 12},
          {"007", 7},
          {"18446744073709551615", UINT64_MAX},
          {"18446744073709551616", std::nullopt},
          {"99999999999999999999", std::nullopt},
          {"", std::nullopt},
          {"+", std::nullopt},
          {"-0", std::nullopt},
          {"-5", std::nullopt},
          {" 5", std::nullopt},
          {"5 ", std::nullopt},
          {"++5", std::nullopt},
          {"5x", std::nullopt},
          {"\xD9\xA3", std::nullopt},  // Arabic-Indic digit three
      };
  for (const auto& [in, want] : cases) EXPECT_EQ(parse_u64(in), want) << in.value_or("<none>");
}

// Both ends of the range are tested with their neighbours just outside. The doubled signs matter
// because parse_i64 strips one sign and parse_u64 would accept a further "+".
TEST(ParseI64, SignedDecimalsInRange) {
  const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::int64_t>>> cases = {
      {std::nullopt, std::nullopt},
      {"1500", 1500},
      {"+1500", 1500},
      {"-7", -7},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"--5", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parse_i64(in), want) << in.value_or("<none>");
}

TEST(StripCodeFence, TakesTheFenceOffBothEnds) {
  EXPECT_EQ(strip_code_fence("  ```json\n[1, 2]\n```  "), "[1, 2]");
  EXPECT_EQ(strip_code_fence("```\n{}\n```"), "{}");
  EXPECT_EQ(strip_code_fence("{\"a\": 1}"), "{\"a\": 1}");
  // Prose before the fence keeps the opening marks in place, since only the two ends are examined;
  // the closing marks still go.
  EXPECT_EQ(strip_code_fence("Sure: ```[1]```"), "Sure: ```[1]");
}

TEST(WhiteSpaceWords, RunsOfUnicodeWhiteSpaceSplit) {
  using V = std::vector<std::string_view>;
  // A tab and a no-break space side by side form one run, so no empty word appears between the
  // two.
  EXPECT_EQ(white_space_words("  Robert\t\u00a0Smith \n"), (V{"Robert", "Smith"}));
  // The em space U+2003 splits the words, while the multi-byte letters inside them stay whole.
  EXPECT_EQ(white_space_words("Zo\u00eb\u2003B\u00e9la"), (V{"Zo\u00eb", "B\u00e9la"}));
  EXPECT_TRUE(white_space_words(" \u3000 ").empty());
}

}  // namespace
}  // namespace orv::util
