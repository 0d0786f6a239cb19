/*
 * Checks the printed forms of the contradiction commands against exact strings, using reports and
 * rows built by hand, so no database or judge is involved. The `judged` helper fills the counts
 * behind the dismissed figure, and the tests set further fields on top. Because whole lines are
 * compared, a change of wording, key or argument order in the printing code has to be made here
 * too.
 */
#include "cli/mem/contradictions.h"

#include <gtest/gtest.h>

#include <string>

#include "memory/contradiction_resolve.h"
#include "memory/contradiction_verdict.h"
#include "util/json_instances.h"

namespace orv::cli::mem {
namespace {

namespace ct = memory::contradictions;

// Sets the four counts that dismissed_count reads; the other fields keep their defaults, which the
// JSON test below relies on.
ct::ContradictionReport judged(std::uint64_t judged, std::uint64_t superseded, std::uint64_t found,
                               std::uint64_t errors) {
  ct::ContradictionReport r;
  r.judged = judged;
  r.superseded = superseded;
  r.contradictions_found = found;
  r.judge_errors = errors;
  return r;
}

TEST(ContradictionsText, DismissedCountNeverGoesBelowZero) {
  struct Case {
    ct::ContradictionReport report;
    std::uint64_t dismissed;
  };
  // The first case leaves 10 - (2 + 3 + 1) = 4. The case with 0 judged and 3 errors shows that
  // errors alone can pass the total and still give 0.
  const Case cases[] = {
      {judged(10, 2, 3, 1), 4},
      {judged(6, 2, 3, 1), 0},  // the sum equals judged
      {judged(5, 2, 3, 1), 0},  // the sum exceeds judged
      {judged(0, 0, 0, 3), 0},
      {judged(3, 0, 0, 0), 3},
  };
  for (const Case& c : cases) {
    // The four counts are added to the failure message, since the loop would otherwise not show
    // which case broke.
    EXPECT_EQ(dismissed_count(c.report), c.dismissed)
        << c.report.judged << " " << c.report.superseded << " " << c.report.contradictions_found << " "
        << c.report.judge_errors;
  }
}

TEST(ContradictionsText, JudgeLineAndJson) {
  // Here 1 + 2 + 3 = 6 is more than the 4 judged, so the line has to say 0 dismissed. Swept and
  // waiting get different values, 7 and 8, so swapping them would show.
  ct::ContradictionReport r = judged(4, 1, 2, 3);
  r.candidate_pairs = 9;
  r.filtered = 5;
  EXPECT_EQ(contradictions_judge_text(r, 7, 8),
            "judge: 9 candidate(s) read, 5 filtered without a call, judged 4 (3 errors); 2 confirmed, 1 "
            "auto-superseded, 0 dismissed; 7 swept from open; 8 still waiting\n");
  // Both extra counts are 0 and must still appear. Fields nobody set are printed as well, with
  // null for the two scan positions, so a new report key would fail this comparison.
  auto json = contradictions_judge_json(r, 0, 0);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"candidate_backlog":0,"candidate_pairs":9,"contradictions_found":2,"filtered":5,"import_chunks":0,)"
            R"("judge_errors":3,"judged":4,"pairs_skipped_by_watermark":0,"queue_capped":false,)"
            R"("queued_candidates":0,"scanned_from":null,"scanned_through":null,"skipped_already_judged":0,)"
            R"("superseded":1,"swept_open":0})"
            "\n");
}

// The five counts all differ, so two arguments in the wrong order cannot go unnoticed.
TEST(ContradictionsText, ScanLine) {
  ct::ContradictionReport r = judged(3, 0, 2, 1);
  r.import_chunks = 11;
  r.candidate_pairs = 6;
  r.skipped_already_judged = 4;
  EXPECT_EQ(contradictions_scan_text(r),
            "scan: 11 import chunks \u2192 6 candidate pairs; judged 3 (4 skipped as already-judged, 1 errors); 2 "
            "contradiction(s) queued\n");
}

TEST(ContradictionsText, ListLinesFillWhatIsMissing) {
  // Leaves every optional field unset to bring out each fallback, and its single source must add
  // no suffix.
  ct::ContradictionRow bare;
  bare.id = 4;
  bare.status = "open";
  bare.sources = 1;
  ct::ContradictionRow full;
  full.id = 9;
  full.status = "kept_native";
  full.slot = "vendor";
  full.import_scope = "import:chatgpt";
  full.import_value = "Acme";
  full.native_scope = "web";
  full.native_value = "Globex";
  full.sources = 3;
  EXPECT_EQ(contradictions_list_text({bare, full}, true),
            "#4 [open] slot: ? \u2014 history (import) says: ? | memory (native) says: ?\n"
            "#9 [kept_native] slot: vendor \u2014 history (import:chatgpt) says: Acme | memory (web) says: Globex "
            "\u00b7 3 sources\n");
  // Two is the smallest number of sources that gets the suffix.
  full.sources = 2;
  EXPECT_TRUE(contradictions_list_text({full}, false).ends_with("says: Globex \u00b7 2 sources\n"));
  EXPECT_EQ(contradictions_list_text({}, false), "no open contradictions\n");
  EXPECT_EQ(contradictions_list_text({}, true), "no recorded contradictions\n");
}

}  // namespace
}  // namespace orv::cli::mem
