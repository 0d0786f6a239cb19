// The normalisers and pre-tokenisers on their own, each from its JSON
// section as tokenizer files write it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex.h>

#include "tokenizer/components.h"

namespace orv::tokenizer {
namespace {

// Checks normalisers and pre-tokenisers apart from any model. Table rows give a JSON section, an
// input and the expected result; the loops build the stage from the section and compare what it
// makes of the input. Further tests expect sections with unusable values to be refused when the
// stage is built, not when it runs. The last one checks that loading the pattern library leaves
// the process's POSIX regex functions working.
TEST(TokenizerNormalizers, RewriteTextAsTheirSectionSays) {
  struct Case {
    const char* spec;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"({"type":"NFC"})", "e\u0301", "\u00E9"},
      {R"({"type":"NFD"})", "\u00E9", "e\u0301"},
      {R"({"type":"NFKC"})", "\uFB01\u00E9", "fi\u00E9"},
      {R"({"type":"NFKD"})", "\uFB01\u00E9", "fie\u0301"},
      {R"({"type":"Lowercase"})", "\u00C0B \u0130\u03A3", "\u00E0b i\u0307\u03C3"},
      {R"({"type":"Strip","strip_left":true,"strip_right":true})", " \u3000a b \n", "a b"},
      {R"({"type":"Strip","strip_left":false,"strip_right":true})", "  a b \n", "  a b"},
      {R"({"type":"Sequence","normalizers":[{"type":"NFD"},{"type":"StripAccents"}]})", "Cr\u00E8me", "Creme"},
      {R"({"type":"Prepend","prepend":"\u2581"})", "hi", "\u2581hi"},
      {R"({"type":"Prepend","prepend":"\u2581"})", "", ""},
      {R"({"type":"Replace","pattern":{"Regex":" {2,}"},"content":" "})", "a   b  c d", "a b c d"},
      {R"({"type":"Replace","pattern":{"String":"ab"},"content":"x"})", "abab-a", "xx-a"},
      {R"({"type":"BertNormalizer","lowercase":true,"strip_accents":false})", "Caf\u00E9", "caf\u00E9"},
      {R"({"type":"BertNormalizer","lowercase":false})", "Caf\u00E9 \u4E2D", "Caf\u00E9  \u4E2D "},
      {R"({"type":"BertNormalizer","handle_chinese_chars":false})", "\u4E2D\u56FD", "\u4E2D\u56FD"},
  };
  for (const Case& c : cases) {
    auto n = make_normalizer(nlohmann::json::parse(c.spec));
    // Both levels are tested: the Result may hold an error, and the pointer inside it may be null,
    // which stands for no stage.
    ASSERT_TRUE(n && *n) << c.spec;
    EXPECT_EQ((*n)->normalize(c.in), c.out) << c.spec;
  }
}

TEST(TokenizerPreTokenizers, CutTextAsTheirSectionSays) {
  using Pieces = std::vector<std::string>;
  struct Case {
    const char* spec;
    const char* in;
    Pieces out;
  };
  // For Split, `invert` swaps the roles of match and rest: with \d+ and Removed, "a12b3" keeps the
  // digits. MergedWithPrevious leaves the second dash of "final--x" alone, as the first already
  // closed its piece. In "IT'S  ok" the lookahead lets \s+ take just the first space; the second
  // is unmatched text and still comes out as a piece. ByteLevel writes bytes as printable
  // characters: a space becomes U+0120, a newline U+010A, and the two bytes of "é" become U+00C3
  // and U+00A9.
  const Case cases[] = {
      {R"({"type":"BertPreTokenizer"})", "Hi,there  you", {"Hi", ",", "there", "you"}},
      // The pattern classes are Unicode ones: U+3000 is white space, "é" a letter.
      {R"({"type":"Whitespace"})", "Hey fri\u00E9nd!  How?\u3000x", {"Hey", "fri\u00E9nd", "!", "How", "?", "x"}},
      {R"({"type":"WhitespaceSplit"})", "Hey friend!  How?", {"Hey", "friend!", "How?"}},
      {R"({"type":"Punctuation"})", "Hey, you!!", {"Hey", ",", " you", "!", "!"}},
      {R"({"type":"Punctuation","behavior":"Contiguous"})", "a!!b", {"a", "!!", "b"}},
      {R"({"type":"Digits","individual_digits":false})", "ab123c4", {"ab", "123", "c", "4"}},
      {R"({"type":"Digits","individual_digits":true})", "a12", {"a", "1", "2"}},
      {R"({"type":"Split","pattern":{"String":"-"},"behavior":"MergedWithPrevious","invert":false})",
       "the-final--x", {"the-", "final-", "-", "x"}},
      {R"({"type":"Split","pattern":{"String":"-"},"behavior":"MergedWithNext","invert":false})",
       "the-final", {"the", "-final"}},
      {R"({"type":"Split","pattern":{"String":"-"},"behavior":"Contiguous","invert":false})",
       "a--b-", {"a", "--", "b", "-"}},
      {R"({"type":"Split","pattern":{"Regex":"\\d+"},"behavior":"Removed","invert":true})",
       "a12b3", {"12", "3"}},
      {R"j({"type":"Split","pattern":{"Regex":"(?i:'s|'t)|\\p{L}+|\\s+(?!\\S)"},"behavior":"Isolated","invert":false})j",
       "IT'S  ok", {"IT", "'S", " ", " ", "ok"}},
      {R"({"type":"ByteLevel","add_prefix_space":true,"trim_offsets":true,"use_regex":true})",
       "Hi  you\n", {"\u0120Hi", "\u0120", "\u0120you", "\u010A"}},
      {R"({"type":"ByteLevel","add_prefix_space":false,"use_regex":false})", "a \u00E9",
       {"a\u0120\u00C3\u00A9"}},
      {R"({"type":"Metaspace","replacement":"\u2581","prepend_scheme":"always","split":true})",
       "Hey friend", {"\u2581Hey", "\u2581friend"}},
      {R"({"type":"Metaspace","replacement":"\u2581","prepend_scheme":"always","split":false})",
       "Hey friend", {"\u2581Hey\u2581friend"}},
      {R"({"type":"Metaspace","replacement":"\u2581","prepend_scheme":"never","split":true})",
       "Hey friend", {"Hey", "\u2581friend"}},
      {R"({"type":"Metaspace","replacement":"\u2581","add_prefix_space":false})", "a b", {"a", "\u2581b"}},
      {R"({"type":"Sequence","pretokenizers":[{"type":"WhitespaceSplit"},{"type":"Digits","individual_digits":true}]})",
       "ab12 c", {"ab", "1", "2", "c"}},
  };
  for (const Case& c : cases) {
    auto p = make_pre_tokenizer(nlohmann::json::parse(c.spec));
    ASSERT_TRUE(p && *p) << c.spec << (p ? "" : p.error().chain());
    // A pre-tokeniser rewrites the list in place, starting from the whole text as one piece;
    // `true` marks that piece as the start of the text, which matters to stages that add a prefix.
    Pieces pieces{c.in};
    (*p)->split(pieces, true);
    EXPECT_EQ(pieces, c.out) << c.spec;
  }
}

TEST(TokenizerStages, RefuseWhatTheyCannotFollow) {
  // In turn: a group that is never closed, a behaviour that does not exist, and an unknown prepend
  // scheme.
  const char* specs[] = {
      R"({"type":"Split","pattern":{"Regex":"(unclosed"},"behavior":"Isolated"})",
      R"({"type":"Split","pattern":{"String":"-"},"behavior":"Sideways"})",
      R"({"type":"Metaspace","prepend_scheme":"sometimes"})",
  };
  for (const char* spec : specs) EXPECT_FALSE(make_pre_tokenizer(nlohmann::json::parse(spec))) << spec;
  // "!!" is not base64, so the character map cannot be read.
  EXPECT_FALSE(make_normalizer(nlohmann::json::parse(R"({"type":"Precompiled","precompiled_charsmap":"!!"})")));
}

// Oniguruma also exports POSIX regcomp and regexec; loaded wrongly, they
// take the C library's place for the whole process, and a regcomp of one
// with a regexec of the other hangs.
TEST(TokenizerStages, LeaveThePosixPatternFunctionsToTheCLibrary) {
  // Compiling a pattern first makes sure the library is loaded before the C functions are called;
  // without it the test could pass with nothing to disturb them.
  ASSERT_TRUE(Regex::compile(R"(\p{L}+)"));
  regex_t re;
  ASSERT_EQ(regcomp(&re, "^a+b$", REG_EXTENDED | REG_NOSUB), 0);
  // "aaab" fits ^a+b$ and "ba" does not, so both answers of regexec are seen, not just that it
  // returns.
  EXPECT_EQ(regexec(&re, "aaab", 0, nullptr, 0), 0);
  EXPECT_EQ(regexec(&re, "ba", 0, nullptr, 0), REG_NOMATCH);
  regfree(&re);
}

}  // namespace
}  // namespace orv::tokenizer
