// The page stamp of a memory file line, the page-match row limit and the
// refs patterns.
#include "cli/mem/page_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/mem/refs.h"

namespace orv::cli::mem {
namespace {

TEST(PageStampLine, InsertsReplacesOrRefuses) {
  struct Case {
    std::string line;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"- likes tea", "- page:ex.com/a | likes tea"},
      {"  * likes tea", "  * page:ex.com/a | likes tea"},
      {"- project:orv | likes tea", "- project:orv page:ex.com/a | likes tea"},
      {"-   project:orv    page:old.com/x  | likes | tea", "- project:orv page:ex.com/a | likes | tea"},
      {"- page: | t", "- page:ex.com/a | t"},
      {"- page:ex.com/a | t", "- page:ex.com/a | t"},
      {"likes tea", std::nullopt},
      {"-likes tea", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(stamped_line(c.line, "ex.com/a"), c.want) << c.line;
}

TEST(PageStampFile, FindsTheChunkLineByPlaceOrByItsText) {
  const std::string text = "# log\n- alpha fact\n- beta fact\n";
  // At its start line.
  auto at_line = stamp_file_text(text, 2, " alpha fact ", "ex.com/a");
  EXPECT_EQ(at_line.kind, FileStamp::Kind::Changed);
  EXPECT_EQ(at_line.text, "# log\n- page:ex.com/a | alpha fact\n- beta fact\n");
  // The line moved: found by the text when exactly one list item holds it.
  auto moved = stamp_file_text(text, 1, "beta fact", "ex.com/a");
  EXPECT_EQ(moved.text, "# log\n- alpha fact\n- page:ex.com/a | beta fact\n");
  // Past the end, and no final line end kept absent.
  auto past = stamp_file_text("- alpha fact", 9, "alpha fact", "ex.com/a");
  EXPECT_EQ(past.text, "- page:ex.com/a | alpha fact");
  // Two candidates, none, an empty needle, a heading: nothing.
  EXPECT_EQ(stamp_file_text("- fact one\n- fact one\n", 5, "fact one", "k").kind, FileStamp::Kind::NoLine);
  EXPECT_EQ(stamp_file_text(text, 2, "gamma", "k").kind, FileStamp::Kind::NoLine);
  EXPECT_EQ(stamp_file_text(text, 2, "  ", "k").kind, FileStamp::Kind::NoLine);
  EXPECT_EQ(stamp_file_text(text, 1, "log", "k").kind, FileStamp::Kind::NoLine);
  // Already stamped.
  EXPECT_EQ(stamp_file_text("- page:k | alpha fact\n", 1, "alpha fact", "k").kind, FileStamp::Kind::Same);
}

TEST(PageStampFile, TheNeedleIsTheFirstSixtyCharactersAndLineEndsBecomeLf) {
  const std::string long_fact(70, 'x');
  const std::string text = "- é" + std::string(59, 'x') + "\r\n- other\r\n";
  // The needle "é" + 59 "x" fits the first line even though the chunk text
  // goes on.
  auto stamp = stamp_file_text(text, 7, "é" + long_fact, "k");
  ASSERT_EQ(stamp.kind, FileStamp::Kind::Changed);
  EXPECT_EQ(stamp.text, "- page:k | é" + std::string(59, 'x') + "\n- other\n");
}

TEST(PageMatchLimit, ZeroIsOneAndTheCeilingIsTwoHundred) {
  EXPECT_EQ(page_match_limit(0), 1);
  EXPECT_EQ(page_match_limit(1), 1);
  EXPECT_EQ(page_match_limit(10), 10);
  EXPECT_EQ(page_match_limit(200), 200);
  EXPECT_EQ(page_match_limit(201), 200);
  EXPECT_EQ(page_match_limit(500), 200);
}

TEST(RefsPatterns, LeadingSectionSignsGoFromTheSecondPatternOnly) {
  EXPECT_EQ(refs_patterns("§§B3a"), (std::pair<std::string, std::string>{"%§§B3a%", "%B3a%"}));
  EXPECT_EQ(refs_patterns("a§b_"), (std::pair<std::string, std::string>{"%a§b_%", "%a§b_%"}));
}

TEST(MemoryDbOpenErrors, NameTheModeAndTheCause) {
  EXPECT_EQ(memory_db_readonly_error(Error("unable to open")).message(),
            "memory.db readonly open failed: unable to open");
  EXPECT_EQ(memory_db_writable_error(Error("disk I/O error")).message(),
            "memory.db writable open failed: disk I/O error");
}

}  // namespace
}  // namespace orv::cli::mem
