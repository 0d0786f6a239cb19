// Parsing and reading of `mem dedup`: defaults, number types without range,
// the chunk kept as typed and the two forms of the repair help, through the
// whole command tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "support/mem_groups_tree.h"

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing::mem_groups;
using testing::Words;

// Words for the four verbs run through the parser and come back as typed values, which the tests
// compare field by field. The same option is tried with accepted and refused spellings, so the
// table of refusals marks the border of what the first half of the number test accepts. The last
// two tests cover text: a chunk that must not be turned into a number, and a repair description
// that is cut to one line or printed in full depending on how help is asked for.
TEST(MemDedupTree, VerbsAloneRunWithTheirDefaults) {
  auto scan = dedup<mem_dedup_cmd::Scan>({"scan"});
  EXPECT_EQ(scan.min_cosine, 0.88);
  EXPECT_EQ(scan.min_overlap, 0.4);
  EXPECT_FALSE(scan.json);
  auto repair = dedup<mem_dedup_cmd::Repair>({"repair"});
  // Without `--apply` the flag stays false, so a plain `repair` never asks for changes to be
  // applied.
  EXPECT_FALSE(repair.apply);
  EXPECT_EQ(repair.min_gain, 3u);
  EXPECT_FALSE(repair.json);
  auto list = dedup<mem_dedup_cmd::List>({"list"});
  EXPECT_EQ(list.limit, 20u);
  EXPECT_FALSE(list.json);
  auto clear = dedup<mem_dedup_cmd::Clear>({"clear"});
  // The chunk is optional, so false means that the option was not given, which differs from a
  // chunk with some default text.
  EXPECT_FALSE(clear.chunk);
  EXPECT_FALSE(clear.json);

  std::string help = help_of({"dedup", "scan", "--help"});
  EXPECT_TRUE(contains(help, "[default: 0.88]")) << help;
  EXPECT_TRUE(contains(help, "[default: 0.4]"));
}

TEST(MemDedupTree, NumbersTakeTheirTypeWithoutRange) {
  EXPECT_EQ(dedup<mem_dedup_cmd::Scan>({"scan", "--min-cosine", "1.5"}).min_cosine, 1.5);
  // Attached with `=`, -1 is read as a number and kept; the same value as a separate word is
  // refused in the table below.
  EXPECT_EQ(dedup<mem_dedup_cmd::Scan>({"scan", "--min-overlap=-1"}).min_overlap, -1.0);
  EXPECT_EQ(dedup<mem_dedup_cmd::Scan>({"scan", "--min-overlap", "2e-1"}).min_overlap, 0.2);
  EXPECT_EQ(dedup<mem_dedup_cmd::Repair>({"repair", "--min-gain", "+2", "--apply"}).min_gain, 2u);
  EXPECT_TRUE(dedup<mem_dedup_cmd::Repair>({"repair", "--apply"}).apply);
  EXPECT_EQ(dedup<mem_dedup_cmd::List>({"list", "--limit", "0"}).limit, 0u);
  // This is 2^64 - 1, the largest value the field can hold. The table below adds one, giving a
  // number that ends in 616, which must be refused instead of wrapping to 0.
  EXPECT_EQ(dedup<mem_dedup_cmd::List>({"list", "--limit=18446744073709551615"}).limit,
            std::numeric_limits<std::uint64_t>::max());

  struct Case {
    Words words;
    std::string_view needle;
  };
  // Similar mistakes fail at different steps. In `--min-gain -1` the second word is not taken as a
  // value, so the needle is only the option; in `--min-gain=-1` the value is read and the message
  // quotes it. Likewise `--limit=` gives an empty value that is no number, while `--chunk` at the
  // end gives no value at all.
  const Case refused[] = {
      {{"scan", "--min-cosine", "high"}, "invalid value 'high' for '--min-cosine <MIN_COSINE>'"},
      {{"scan", "--min-overlap", "-1"}, "--min-overlap <MIN_OVERLAP>"},  // a separate value never starts with -
      {{"repair", "--min-gain", "-1"}, "--min-gain <MIN_GAIN>"},
      {{"repair", "--min-gain=-1"}, "invalid value '-1' for '--min-gain <MIN_GAIN>'"},
      {{"repair", "--min-gain", "2.5"}, "invalid value '2.5'"},
      {{"list", "--limit", "18446744073709551616"}, "--limit <LIMIT>"},
      {{"list", "--limit="}, "invalid value '' for '--limit <LIMIT>'"},
      {{"clear", "--chunk"}, "a value is required for '--chunk <CHUNK>'"},
      {{"list", "--limit", "1", "--limit", "2"}, "cannot be used multiple times"},
      {{"scan", "--apply"}, "unexpected argument '--apply'"},
  };
  for (const auto& c : refused) {
    Words words{"dedup"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    expect_refused(words, c.needle);
  }
}

TEST(MemDedupTree, ClearKeepsTheChunkAsTyped) {
  // Read as a number, `00417` would become 417; the text field keeps the two leading zeros.
  auto c = dedup<mem_dedup_cmd::Clear>({"clear", "--chunk", "00417", "--json"});
  EXPECT_EQ(c.chunk, "00417");
  EXPECT_TRUE(c.json);
}

TEST(MemDedupTree, RepairHelpHasAShortAndALongForm) {
  std::string list = help_of({"dedup", "--help"});
  // The newline in the needle proves that the list shows only the first line of the description,
  // without its full stop.
  EXPECT_TRUE(contains(list, "COHERENCE F51(b) — restore facts hidden only for arriving second\n")) << list;
  std::string short_form = help_of({"dedup", "repair", "-h"});
  // `-h` must leave out the paragraphs that `--help` prints, so the same words are expected absent
  // here and present below.
  EXPECT_FALSE(contains(short_form, "first-writer-wins")) << short_form;
  std::string long_form = help_of({"dedup", "repair", "--help"});
  EXPECT_TRUE(contains(long_form,
                       "COHERENCE F51(b) — restore facts hidden only for arriving second.\n\n`reconcile`'s duplicate "
                       "arm was first-writer-wins"))
      << long_form;
  EXPECT_TRUE(contains(long_form, "Reversible via `mem dedup clear --chunk <id>`."));
}

}  // namespace
}  // namespace orv::cli
