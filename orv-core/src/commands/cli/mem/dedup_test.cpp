/*
 * Compares the printed forms of the dedup commands with exact strings, on reports, swaps and
 * groups written out by hand, so nothing touches a database. The text forms are checked for their
 * cuts, line breaks and wording, the JSON forms for keys, order and uncut text. Empty input is
 * tried on the repair and list forms, where it has an output of its own.
 */
#include "cli/mem/dedup.h"

#include <gtest/gtest.h>

#include <string>

#include "memory/fact_group_list.h"
#include "memory/fact_group_upkeep.h"

namespace orv::cli::mem {
namespace {

namespace fg = memory::fact_groups;

TEST(DedupText, ScanLineShowsSixCounts) {
  // The values run from 1 to 9, so each printed number points to one field; 7, 8 and 9 belong to
  // the skipped counts and must not appear.
  fg::FactGroupScanReport r{.chunks = 1, .pairs_over_cosine = 2, .pairs_passing_overlap = 3, .groups = 4,
                            .demoted = 5, .value_conflicts_queued = 6, .skipped_ephemeral = 7,
                            .skipped_fixture = 8, .skipped_scan_doc = 9};
  EXPECT_EQ(dedup_scan_text(r),
            "dedup: 1 chunks \u2192 2 pairs \u2265 cosine, 3 passed overlap gate \u2192 4 group(s), 5 chunk(s) "
            "demoted (reversible: mem dedup clear); 6 value conflict(s) queued for review\n");
}

TEST(DedupText, RepairCutsEachTextTo76CharactersAndSaysWhetherItApplied) {
  // 80 characters of two bytes each: cut at the 76th character, never inside one.
  std::string long_text;
  // This makes 160 bytes, and the expected cut is 76 characters or 152 bytes. Cutting by bytes
  // would keep just 38 of them.
  for (int i = 0; i < 80; ++i) long_text += "\u00e9";
  std::string cut;
  for (int i = 0; i < 76; ++i) cut += "\u00e9";
  // The first text is the one restored, the second the one hidden. The line feed in the second
  // must survive, as the repair form does not join lines.
  const std::vector<fg::DedupSwap> swaps{{long_text, "line one\nline two"}};
  EXPECT_EQ(dedup_repair_text(swaps, false),
            "  restore: " + cut + "\n  hide   : line one\nline two\n\n"
            "1 pair(s) where the hidden fact says more than the one that survived it. Preview only \u2014 re-run "
            "with --apply.\n");
  // With no pairs the summary still comes out, led by its blank line.
  EXPECT_EQ(dedup_repair_text({}, true),
            "\n0 pair(s) where the hidden fact says more than the one that survived it. APPLIED.\n");
}

TEST(DedupText, RepairJsonCountsThePairsFoundWhetherOrNotApplied) {
  const std::vector<fg::DedupSwap> swaps{{"rich fact", "thin"}, {"b", "a"}};
  auto text = dedup_repair_json(swaps, false);
  ASSERT_TRUE(text);
  // The count is 2 although nothing was applied, and the keys inside a pair are sorted, so
  // "hidden" comes before "restored".
  EXPECT_EQ(*text,
            R"({"applied":false,"pairs":[{"hidden":"thin","restored":"rich fact"},{"hidden":"a","restored":"b"}],)"
            R"("swapped":2})"
            "\n");
  text = dedup_repair_json({}, true);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"applied\":true,\"pairs\":[],\"swapped\":0}\n");
}

TEST(DedupText, ListPutsEachCanonicalOnOneLineCutTo100) {
  // 23 characters come before the run of x, so the 100 character cut falls inside the run and
  // keeps 77 of them.
  const std::string text = "first line\nsecond line " + std::string(120, 'x');
  // Two members give [3] and one gives [2], since the canonical fact is counted too.
  const std::vector<fg::FactGroupView> groups{
      {"c1", text, "web", {{"m1", "import:chatgpt"}, {"m2", "?"}}},
      {"gone", "(chunk gone)", "?", {{"m3", "web"}}},
  };
  // The text is plain ASCII, so cutting by bytes with substr equals the cut by characters that the
  // code makes.
  const std::string one_line = ("first line second line " + std::string(120, 'x')).substr(0, 100);
  EXPECT_EQ(dedup_list_text(groups),
            "[3] canonical (web): " + one_line +
                "\n"
                "    \u21b3 demoted (import:chatgpt): m1\n"
                "    \u21b3 demoted (?): m2\n"
                "[2] canonical (?): (chunk gone)\n"
                "    \u21b3 demoted (web): m3\n");
  EXPECT_EQ(dedup_list_text({}), "no fact groups \u2014 run `mem dedup scan`\n");

  auto json = dedup_list_json(groups);
  ASSERT_TRUE(json);
  // The JSON must carry all 143 characters with the line feed escaped. One piece uses the j
  // delimiter because the closing bracket and quote after "chunk gone" would end an ordinary raw
  // string early.
  EXPECT_EQ(*json, R"({"groups":[{"canonical_scope":"web","canonical_text":"first line\nsecond line )" +
                       std::string(120, 'x') +
                       R"(","group_id":"c1","members":[["m1","import:chatgpt"],["m2","?"]]},)"
                       R"j({"canonical_scope":"?","canonical_text":"(chunk gone)","group_id":"gone",)j"
                       R"("members":[["m3","web"]]}]})"
                       "\n");
  json = dedup_list_json({});
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, "{\"groups\":[]}\n");
}

}  // namespace
}  // namespace orv::cli::mem
