// The citation audit of memory answers against a real memory.db.
#include "memory/citation_audit.h"

#include <gtest/gtest.h>

#include "support/memory_db.h"
#include "util/json_instances.h"

namespace orv::memory::entities {
namespace {

// Seeds two live chunks, a1 and b1, and one archived chunk, old. Ids such as a2 or gone are never
// inserted, so the tests can cite chunks that do not exist.
class CitationAuditTest : public testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    testing::exec(*db_,
                  "INSERT INTO memory_chunks (id, path, text, hash, model, archived) VALUES "
                  "('a1', 'MEMORY.md', 'one', 'h', 'm', 0), ('b1', 'MEMORY.md', 'two', 'h', 'm', 0), "
                  "('old', 'MEMORY.md', 'three', 'h', 'm', 1)");
  }
  std::optional<CitationAudit> audit(std::string_view answer, bool lookup_used = false) {
    return audit_citations(*db_, answer, lookup_used);
  }
};

// The second a1 differs only in its spaces and is dropped as a duplicate, the empty marker is
// skipped, and the unclosed one at the end stops the scan without yielding c.
TEST_F(CitationAuditTest, CitationsAreScannedOnceEachInOrder) {
  EXPECT_EQ(cited_chunk_ids("[chunk:a1] and [chunk: a1 ] then [chunk:b1] [chunk:] [chunk:c"),
            (std::vector<std::string>{"a1", "b1"}));
  EXPECT_TRUE(cited_chunk_ids("see [chunk:a1").empty());
  EXPECT_TRUE(cited_chunk_ids("[chunk: ]").empty());
}

TEST_F(CitationAuditTest, NothingToReportOnTheFirstLineDidTheJob) {
  // Blank lines and the asterisks are stripped before the comparison. The stale citation below is
  // never looked up, so cited and missing stay empty.
  const auto got = audit("\n  \n**NOTHING_TO_REPORT**\n- stale [chunk:gone]\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (CitationAudit{"did_the_job", "nothing_to_report", 0, 0, {}, 0, 0}));
  // Lower case does not count, and only the first non-blank line is read.
  const auto lower = audit("nothing_to_report\n- stale [chunk:gone]");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->status, "degraded");
  // The marker here is on the second line and "Summary" decides, so the answer goes through the
  // ordinary grading.
  const auto later = audit("Summary\nNOTHING_TO_REPORT [chunk:a1]");
  ASSERT_TRUE(later);
  EXPECT_NE(later->reason, "nothing_to_report");
}

TEST_F(CitationAuditTest, GradesMissingChunksAndUnattributedLines) {
  struct Case {
    const char* answer;
    const char* status;
    std::optional<std::string> reason;
    std::uint64_t cited, resolved;
    std::vector<std::string> missing;
    std::uint64_t attributed, claims;
  };
  // An archived chunk is reported as missing just like an unknown one. In the fourth case the
  // heading, the table row and the rule are not claims, which leaves five bullets. Three of them
  // count as attributed, by a chunk, by "per the memo" and by a link, hence 3/5. The last case has
  // both problems and shows the order in which they are reported.
  const Case cases[] = {
      {"- grew [chunk:a1]\n- fell [chunk: a1 ]", "did_the_job", std::nullopt, 1, 1, {}, 2, 2},
      {"- grew [chunk:a1]\n- fell [chunk:a2]", "degraded",
       "partial_sources: 1 of 2 cited chunk(s) do not exist: a2", 2, 1, {"a2"}, 2, 2},
      {"- grew [chunk:old]\n- fell [chunk:a1]", "degraded",
       "partial_sources: 1 of 2 cited chunk(s) do not exist: old", 2, 1, {"old"}, 2, 2},
      {"# Report\n- one [chunk:a1]\n- two, per the memo\n- three https://x.org\n- four\n- five\n| t |\n---",
       "degraded", "partial_sources: 3/5 lines attributed", 1, 1, {}, 3, 5},
      {"- one [chunk:x1]\n- two [chunk:b1]\n- three [chunk:x2]\n- four", "degraded",
       "partial_sources: 2 of 3 cited chunk(s) do not exist: x1, x2; 3/4 lines attributed", 3, 1, {"x1", "x2"}, 3,
       4},
  };
  for (const Case& c : cases) {
    const auto got = audit(c.answer);
    ASSERT_TRUE(got) << c.answer;
    EXPECT_EQ(*got, (CitationAudit{c.status, c.reason, c.cited, c.resolved, c.missing, c.attributed, c.claims}))
        << c.answer;
  }
}

TEST_F(CitationAuditTest, UncitedAnswerCountsOnlyWhenTheLookupWasUsed) {
  // The marker in the last line is never closed, so no id is found and only lookup_used decides
  // between no audit and "could_not". Of the three claim lines only the one with "per email"
  // counts as attributed, which gives 1 and 3.
  const std::string answer = "- Bob owes the invoice\n- Ann said, per email, Friday\n- [chunk: never closed";
  EXPECT_FALSE(audit(answer, false));
  const auto got = audit(answer, true);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (CitationAudit{"could_not",
                                 "no_sources: the memory lookup was declared or called and nothing was cited", 0, 0,
                                 {}, 1, 3}));
  // The dump is compared as text, so the order of the keys is checked along with the values.
  EXPECT_EQ(to_json(*got).dump(),
            R"({"status":"could_not","reason":"no_sources: the memory lookup was declared or called and )"
            R"(nothing was cited","cited":0,"resolved":0,"missing":[],"attributed_lines":1,"claim_lines":3})");
}

TEST_F(CitationAuditTest, JsonOfAGoodAuditHasANullReason) {
  // A plain sentence without a bullet is counted as a claim line too, so both line counts are 1.
  const auto got = audit("Bob pays Friday [chunk:b1]");
  ASSERT_TRUE(got);
  EXPECT_EQ(to_json(*got).dump(),
            R"({"status":"did_the_job","reason":null,"cited":1,"resolved":1,"missing":[],)"
            R"("attributed_lines":1,"claim_lines":1})");
}

}  // namespace
}  // namespace orv::memory::entities
