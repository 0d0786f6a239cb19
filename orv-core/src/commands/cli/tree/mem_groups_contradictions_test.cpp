// Parsing and reading of `mem contradictions`: defaults, number types without
// range and the id and keep of resolve, through the whole command tree.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/mem_groups_tree.h"

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing::mem_groups;
using testing::Words;

// The tests send command words through the whole tree and compare the typed value that comes back,
// or the help or error text. `contradictions<T>` is given only the words after the group name,
// while `help_of` and `expect_refused` take the group name as their first word. The defaults come
// first, then number parsing, then the required arguments of resolve. Parsing checks only the type
// of a number and does not limit the words of `--keep`, so accepted values here may lie outside
// what a handler can use.
TEST(MemContradictionsTree, VerbsAloneRunWithTheirDefaults) {
  auto scan = contradictions<mem_contradictions_cmd::Scan>({"scan"});
  EXPECT_EQ(scan.max_judgements, 25u);
  EXPECT_EQ(scan.min_cosine, 0.6);
  EXPECT_FALSE(scan.full || scan.documents || scan.json);
  auto judge = contradictions<mem_contradictions_cmd::Judge>({"judge"});
  EXPECT_EQ(judge.max_judgements, 25u);
  EXPECT_FALSE(judge.json);
  auto list = contradictions<mem_contradictions_cmd::List>({"list"});
  EXPECT_FALSE(list.all || list.json);
  auto both = contradictions<mem_contradictions_cmd::List>({"list", "--all", "--json"});
  EXPECT_TRUE(both.all && both.json);

  std::string scan_help = help_of({"contradictions", "scan", "--help"});
  // The needle joins the end of the description to the default, so it also pins that `[default:
  // 25]` follows the text on the same line.
  EXPECT_TRUE(contains(scan_help, "(already-judged pairs are free) [default: 25]")) << scan_help;
  EXPECT_TRUE(contains(scan_help, "[default: 0.6]"));
  EXPECT_TRUE(contains(scan_help, "catches \"the contract says X, you decided Y\""));
  std::string judge_help = help_of({"contradictions", "judge", "--help"});
  EXPECT_TRUE(contains(judge_help, "Candidates are judged oldest-first")) << judge_help;
  // Scan and judge both have `--max-judgements`, but the remark about judged pairs belongs to scan
  // alone; copying one help text to the other verb fails here.
  EXPECT_FALSE(contains(judge_help, "already-judged pairs are free"));
}

TEST(MemContradictionsTree, NumbersTakeTheirTypeWithoutRange) {
  // Zero is an ordinary value, not a sign for "use the default": it must come back as 0, not 25.
  EXPECT_EQ(contradictions<mem_contradictions_cmd::Judge>({"judge", "--max-judgements", "0"}).max_judgements, 0u);
  EXPECT_EQ(contradictions<mem_contradictions_cmd::Scan>({"scan", "--max-judgements", "+7"}).max_judgements, 7u);
  EXPECT_EQ(contradictions<mem_contradictions_cmd::Scan>({"scan", "--min-cosine", "1.5"}).min_cosine, 1.5);
  // The minus sign needs the `=` form, because a separate word that starts with a dash is not
  // taken as the option's value.
  EXPECT_EQ(contradictions<mem_contradictions_cmd::Scan>({"scan", "--min-cosine=-0.2"}).min_cosine, -0.2);
  // `8e-1` and the literal 0.8 round to the same double, so exact comparison holds.
  EXPECT_EQ(contradictions<mem_contradictions_cmd::Scan>({"scan", "--min-cosine", "8e-1"}).min_cosine, 0.8);
  auto all = contradictions<mem_contradictions_cmd::Scan>({"scan", "--full", "--documents"});
  EXPECT_TRUE(all.full && all.documents);

  struct Case {
    Words words;
    std::string_view needle;
  };
  // The count is unsigned and whole, so -1 and 2.5 both fail, while the cosine only has to be a
  // number. A repeated option or flag is refused rather than letting the last one win.
  const Case refused[] = {
      {{"scan", "--max-judgements=-1"}, "invalid value '-1' for '--max-judgements <MAX_JUDGEMENTS>'"},
      {{"judge", "--max-judgements", "2.5"}, "invalid value '2.5'"},
      {{"scan", "--min-cosine", "close"}, "invalid value 'close' for '--min-cosine <MIN_COSINE>'"},
      {{"scan", "--max-judgements", "1", "--max-judgements", "2"}, "cannot be used multiple times"},
      {{"judge", "--json", "--json"}, "cannot be used multiple times"},
  };
  for (const auto& c : refused) {
    // The rows leave out the group name, so `{"judge", "--json", "--json"}` is sent as
    // `contradictions judge --json --json`.
    Words words{"contradictions"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    expect_refused(words, c.needle);
  }
}

TEST(MemContradictionsTree, ResolveNeedsAnIdAndAKeep) {
  // The id is a positional, so it must be found both before the option and after it; `native` must
  // go to `--keep` and never be read as the id.
  for (const Words& words : {Words{"resolve", "12", "--keep", "native"}, Words{"resolve", "--keep", "native", "12"}}) {
    auto r = contradictions<mem_contradictions_cmd::Resolve>(words);
    EXPECT_EQ(r.id, 12);
    EXPECT_EQ(r.keep, "native");
    EXPECT_FALSE(r.json);
  }
  auto other = contradictions<mem_contradictions_cmd::Resolve>({"resolve", "17", "--keep", "both", "--json"});
  EXPECT_EQ(other.keep, "both");  // only the handler knows the three words
  EXPECT_TRUE(other.json);

  // Each line drops one of the two required arguments, and the message must name the missing one.
  expect_refused({"contradictions", "resolve", "12"}, "--keep <KEEP>");
  expect_refused({"contradictions", "resolve", "--keep", "native"}, "<ID>");
  expect_refused({"contradictions", "resolve", "twelve", "--keep", "native"}, "invalid value 'twelve' for '<ID>'");
  expect_refused({"contradictions", "resolve", "1.5", "--keep", "native"}, "invalid value '1.5'");
}

}  // namespace
}  // namespace orv::cli
