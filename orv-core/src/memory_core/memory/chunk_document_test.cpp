// Document chunking (sections, blocks, packing, line spans) and the window
// split of long text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>

#include "memory/chunker.h"
#include "util/text.h"

namespace orv::memory::chunker {
namespace {

using Span = std::tuple<std::string, std::uint32_t, std::uint32_t>;  // text, start, end

// Reduces chunks to text and line span, so the tables built on chunk() and windows() compare
// layout alone. Hashes, ids and question keys are left out and are checked directly in the tests
// that care about them.
std::vector<Span> spans(const std::vector<ParsedChunk>& chunks) {
  std::vector<Span> out;
  for (const auto& c : chunks) out.emplace_back(c.text, c.start_line, c.end_line);
  return out;
}

// Goes through the whole path of sections, blocks and packing, whereas windows() below enters at
// the window split and sees neither headings nor bullets.
std::vector<Span> chunk(std::string_view text, std::size_t ceiling = 600, bool doc = false) {
  return spans(chunk_document("memory/notes.md", text, doc, ceiling));
}

std::vector<Span> windows(std::string_view text, std::size_t ceiling, std::uint32_t base = 1,
                          std::string_view prefix = {}) {
  std::vector<ParsedChunk> out;
  split_long_text("MEMORY.md", prefix, text, base, ceiling, out);
  return spans(out);
}

// "w00000 w00001 ...": word k starts at byte 7k.
std::string words(int count) {
  std::string s;
  char word[16];
  for (int k = 0; k < count; ++k) {
    // Five digits keep each word at six bytes, so n words take 7n - 1 bytes: 419 for 60 words,
    // 1497 for 214. The window tests depend on these positions.
    std::snprintf(word, sizeof word, "w%05d", k);
    if (k > 0) s.push_back(' ');
    s.append(word);
  }
  return s;
}

TEST(ChunkDocument, SectionsBlocksAndSpans) {
  const std::string a25(25, 'a'), b25(25, 'b');
  const struct {
    std::string name;
    std::string text;
    std::size_t ceiling;
    std::vector<Span> expected;
  } cases[] = {
      {"empty", "", 600, {}},
      {"headings only", "# A\n## B\n\n", 600, {}},
      {"packed under a heading", "# Title\n\nFirst paragraph.\n\nSecond paragraph.", 600,
       {{"# Title\nFirst paragraph.\nSecond paragraph.", 2, 4}}},
      {"crlf reads like lf", "# Title\r\n\r\nFirst paragraph.\r\n\r\nSecond paragraph.\r\n", 600,
       {{"# Title\nFirst paragraph.\nSecond paragraph.", 2, 4}}},
      {"over the ceiling by the joint", a25 + "\n\n" + b25, 40, {{a25, 1, 1}, {b25, 3, 3}}},
      {"at the ceiling", "a\n\n" + std::string(37, 'b'), 40,
       {{"a\n" + std::string(37, 'b'), 1, 3}}},
      {"ceiling below the floor is raised", std::string(39, 'c'), 10,
       {{std::string(39, 'c'), 1, 1}}},
      {"text before the first heading has no prefix", "####### x\n  ## Notes\nbody", 600,
       {{"####### x", 1, 1}, {"  ## Notes\nbody", 3, 3}}},
      {"hash tag is not a heading", "#tag line\n# Real\nx", 600,
       {{"#tag line", 1, 1}, {"# Real\nx", 3, 3}}},
      {"short fenced block is a chunk of its own", "p\n\n```\ncode\n```\n\nq", 600,
       {{"p", 1, 2}, {"```\ncode\n```", 3, 5}, {"q", 7, 7}}},
      {"heading line inside a fence stays in the block",
       "# A\n\n```\n# comment\ncode\n```\n\n# B\n\ntext", 600,
       {{"# A\n```\n# comment\ncode\n```", 2, 5}, {"# B\ntext", 9, 9}}},
      {"unterminated fence runs to the end of the section", "intro\n\n```\nx\n# comment\n\ny",
       600, {{"intro\n```\nx\n# comment\ny", 1, 7}}},
      {"long bullets stand alone, short ones pack",
       "intro\n\n- ok\n- [DECISION] Use the staging database\nafter", 600,
       {{"intro\n- ok", 1, 3}, {"Use the staging database", 5, 5}, {"after", 7, 7}}},
      {"front matter is paragraph text", "---\ntitle: x\n---\n\nbody", 600,
       {{"---\ntitle: x\n---\nbody", 1, 5}}},
  };
  // Spans follow the packer's own counting. In the long-bullet case "intro" starts at 1, "- ok" at
  // 3, the decision at 5 and "after" at 7. The first two pack into three lines, giving 1 to 3, and
  // the 15-byte rule sends the decision out alone.
  for (const auto& c : cases) EXPECT_EQ(chunk(c.text, c.ceiling), c.expected) << c.name;
}

TEST(ChunkDocument, DocumentModePacksBullets) {
  // The same blocks start at 1, 3 and 5, but document mode skips the rule for long bullets, so all
  // three join into one run of five lines.
  EXPECT_EQ(chunk("intro\n\n- ok\n- [DECISION] Use the staging database", 600, true),
            (std::vector<Span>{
                {"intro\n- ok\nUse the staging database", 1, 5}}));
}

TEST(ChunkDocument, QuestionLinesFollowTheirBullet) {
  const auto across_blank =
      chunk_document("m.md", "- the staging database is db2\n\n  Q: which database?", false, 600);
  ASSERT_EQ(across_blank.size(), 1u);
  // The question turns into a key and leaves the chunk text, as the next check shows.
  EXPECT_EQ(across_blank[0].question_keys, std::vector<std::string>{"which database?"});
  EXPECT_EQ(across_blank[0].text, "- the staging database is db2");

  // A paragraph line in between takes the question instead.
  const auto after_paragraph = chunk_document(
      "m.md", "- the staging database is db2\nsome paragraph\n  Q: which database?", false, 600);
  // The paragraph is pending when the question line arrives, so the line joins it and the bullet
  // stays without a key.
  ASSERT_EQ(after_paragraph.size(), 2u);
  EXPECT_TRUE(after_paragraph[0].question_keys.empty());
  EXPECT_EQ(after_paragraph[1].question_keys, std::vector<std::string>{"which database?"});
  EXPECT_EQ(after_paragraph[1].text, "some paragraph");
}

TEST(ChunkDocument, NothingLongerThanTheCeilingReachesTheEmbedder) {
  // Each of the three long blocks passes this limit through a different branch: the paragraph
  // through pack, the fence (387 bytes) as a code block, and the bullet (288 bytes) through
  // emit_bullet.
  const std::size_t ceiling = 100;
  const std::string long_paragraph = words(60);                    // 419 bytes
  const std::string long_bullet = "- [DONE] " + words(40);         // bullet over the ceiling
  std::string fence = "```\n";
  for (int k = 0; k < 30; ++k) fence += "let x" + std::to_string(k) + " = 1;\n";
  fence += "```";
  const std::string text = "# H\n\n" + long_paragraph + "\n\n" + fence + "\n\n" + long_bullet +
                           "\n  Q: which words were written?\n\nshort tail";
  const auto chunks = chunk_document("m.md", text, false, ceiling);
  ASSERT_GT(chunks.size(), 10u);
  std::size_t keyed = 0;
  for (const auto& c : chunks) {
    ASSERT_TRUE(c.text.starts_with("# H\n")) << c.text;
    // The 4 bytes taken off are "# H\n", because the heading does not count against the ceiling.
    EXPECT_LE(c.text.size() - 4, ceiling) << c.text;
    keyed += c.question_keys.size();
  }
  EXPECT_EQ(keyed, 1u);  // the split bullet keeps its question once
  EXPECT_EQ(chunks.back().text, "# H\nshort tail");

  // Its question lines do not count against the ceiling: such a bullet stays whole.
  const std::string bullet = "- " + std::string(90, 'z');
  const auto whole = chunk_document(
      "m.md", bullet + "\n  Q: a question long enough to pass the ceiling?", false, ceiling);
  // The bullet alone is 92 bytes and fits in 100; with its question the block would be over.
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].text, bullet);
  EXPECT_EQ(whole[0].question_keys.size(), 1u);
}

TEST(ChunkDocument, LongFencedBlockIsSplitBetweenItsParagraphs) {
  std::string code = "```\n";
  while (code.size() < 5000) code += "value = compute(value) + 1\n";
  code += "```";
  const auto chunks =
      chunk_document("m.md", "First paragraph.\n\n" + code + "\n\nSecond paragraph.", false, 600);
  // Windows advance by at most 600 - 60 = 540 bytes, so more than 5000 bytes of code need at least
  // ten, besides the two paragraphs.
  ASSERT_GE(chunks.size(), 10u);
  EXPECT_EQ(chunks.front().text, "First paragraph.");
  EXPECT_EQ(chunks.front().end_line, 2u);  // one before the block's recorded start
  EXPECT_EQ(chunks[1].start_line, 3u);
  EXPECT_TRUE(chunks[1].text.starts_with("```\nvalue"));
  EXPECT_EQ(chunks.back().text, "Second paragraph.");
  // There is no heading here, so the full text of each chunk must stay within the ceiling.
  for (const auto& c : chunks) EXPECT_LE(c.text.size(), 600u);
}

TEST(ChunkDocument, RenamingAHeadingChangesEveryChunkOfItsSection) {
  const auto before = chunk_document("m.md", "# Old\n\n- first long bullet here\n- second long bullet here", false, 600);
  const auto after = chunk_document("m.md", "# New\n\n- first long bullet here\n- second long bullet here", false, 600);
  // Both bullets are longer than 15 bytes, so each one becomes its own chunk and carries the
  // heading.
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(after.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    // The heading is part of the text handed to parse_chunks, so a rename reaches the hash and id
    // of chunks whose own lines did not change.
    EXPECT_NE(before[k].hash, after[k].hash);
    EXPECT_NE(before[k].id, after[k].id);
    EXPECT_EQ(before[k].start_line, after[k].start_line);
  }
  // Equal input must give equal chunks in every compared field, or the differences above would
  // prove nothing about the heading.
  EXPECT_EQ(chunk_document("m.md", "# Old\n\n- first long bullet here\n- second long bullet here",
                           false, 600),
            before);
}

TEST(WindowSplit, WindowsOverlapByATenthAndEndAfterASpace) {
  // 214 words of 6 bytes and a space: 1497 bytes.
  const auto w = windows(words(214), 600);
  ASSERT_EQ(w.size(), 3u);
  // Cut after the space before w00085 (byte 595); the next window starts 60
  // bytes earlier, at byte 535, inside w00076.
  EXPECT_TRUE(std::get<0>(w[0]).starts_with("w00000 "));
  EXPECT_TRUE(std::get<0>(w[0]).ends_with(" w00084"));
  EXPECT_TRUE(std::get<0>(w[1]).starts_with("076 w00077 "));
  EXPECT_TRUE(std::get<0>(w[1]).ends_with(" w00161"));
  // The second window ends at byte 1134, so the third starts at 1074, three bytes into w00153. Its
  // 423 remaining bytes fit, which ends the walk.
  EXPECT_TRUE(std::get<0>(w[2]).starts_with("153 w00154 "));
  EXPECT_TRUE(std::get<0>(w[2]).ends_with(" w00213"));
}

TEST(WindowSplit, EdgeCases) {
  const std::string digits = "0123456789012345678901234567890123456789012345678901234567890123456789"
                             "012345678901234567890123456789";  // 100 bytes, no space
  // Two bytes per character puts byte 41 inside one, so the cut moves back to 40 and the next
  // window starts at 36, a character boundary.
  std::string accents;
  for (int k = 0; k < 30; ++k) accents += "\u00e9";  // 60 bytes
  const std::string lines = "abcdefghi\nabcdefghi\nabcdefghi\nabcdefghi\nabcdefghi\nabcdefghi\n"
                            "abcdefghi\nabcdefghi\n";  // 80 bytes
  const struct {
    std::string name;
    std::string text;
    std::size_t ceiling;
    std::uint32_t base;
    std::vector<Span> expected;
  } cases[] = {
      {"empty", "", 40, 1, {}},
      {"exactly the ceiling", std::string(40, 'a'), 40, 3, {{std::string(40, 'a'), 3, 3}}},
      {"no space: cut at the ceiling, step back a tenth", digits, 40, 1,
       {{digits.substr(0, 40), 1, 1}, {digits.substr(36, 40), 1, 1}, {digits.substr(72), 1, 1}}},
      {"never inside a character", accents, 41, 1,
       {{accents.substr(0, 40), 1, 1}, {accents.substr(36), 1, 1}}},
      {"blank window is skipped, the walk goes on",
       std::string(10, 'a') + std::string(60, ' ') + std::string(10, 'b'), 40, 1,
       {{std::string(10, 'a'), 1, 1}, {std::string(10, 'b'), 1, 1}}},
      {"space at the first byte does not shorten", " " + std::string(60, 'x'), 40, 1,
       {{std::string(39, 'x'), 1, 1}, {std::string(25, 'x'), 1, 1}}},
      {"line spans overlap", lines, 40, 5,
       {{lines.substr(0, 39), 5, 9}, {lines.substr(36, 40), 8, 12}, {"cdefghi", 12, 13}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = windows(c.text, c.ceiling, c.base);
    // With a ceiling of 40 the overlap is 4, so the digits give windows from bytes 0, 36 and 72.
    // In the blank case the middle window, bytes 36 to 70, is all spaces and adds no chunk, yet
    // the walk still reaches the final letters.
    EXPECT_EQ(got, c.expected);
    // Catches a cut inside a character even if an expected string were built with the same
    // mistake.
    for (const auto& [text, s, e] : got) EXPECT_TRUE(util::is_valid_utf8(text));
  }
}

TEST(WindowSplit, PrefixGoesInFrontOfEveryWindow) {
  const auto w = windows(std::string(50, 'q'), 40, 2, "## Part");
  ASSERT_EQ(w.size(), 2u);
  // All 40 bytes of the ceiling go to the window's own text; the prefix comes on top. The second
  // window starts at byte 36 and keeps the last 14.
  EXPECT_EQ(std::get<0>(w[0]), "## Part\n" + std::string(40, 'q'));
  EXPECT_EQ(std::get<0>(w[1]), "## Part\n" + std::string(14, 'q'));
}

}  // namespace
}  // namespace orv::memory::chunker
