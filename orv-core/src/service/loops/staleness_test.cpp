// The staleness finding: class words, horizons, title, detail, evidence in
// ascending key order, and the count of findings still wanted.
#include "loops/staleness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::loops {
namespace {

// Here wanted is a copy, so the countdown is lost to the caller; tests that check it call
// add_staleness_findings directly.
std::vector<LoopFinding> findings_for(const std::vector<StaleFact>& facts, std::size_t wanted = 5) {
  std::vector<LoopFinding> out;
  add_staleness_findings(facts, "weekly", wanted, out);
  return out;
}

TEST(StalenessFinding, PreferenceOfTwoHundredDays) {
  // The outer blanks are trimmed, while the line break becomes a space beside the one already
  // there, hence the two spaces in the expected title. An age of 200 days reads as 6 months,
  // although 7 would be nearer. Importance 3 is below the query's minimum and still passes,
  // because the builder does not filter.
  const auto out = findings_for({{"c1", "  Prefers window seats\n on trains ", "PREF", 200, 3}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (LoopFinding{
                        .loop_name = "staleness",
                        .subject = "chunk:c1",
                        .bucket = "weekly",
                        .severity = "info",
                        .title = "Does this still hold? \"Prefers window seats  on trains\"",
                        .detail = "Recorded as a preference 6 months ago, and nothing has "
                                  "confirmed it since.",
                        .evidence_json = R"({"age_days":200,"chunk_id":"c1",)"
                                         R"("horizon_days":180,"importance":3,"tag":"PREF"})",
                    }));
}

TEST(StalenessFinding, ClassWordsAndHorizonsByTag) {
  struct Case {
    std::string tag;
    std::int64_t age;
    std::string detail_start;
    std::string horizon;
  };
  // The ages make the phrase run through days, months and years. DECISION at 10 days is far below
  // its horizon and still gives a finding.
  const Case cases[] = {
      {"DECISION", 10, "Recorded as a decision 10 days ago", "270"},
      {"IDENTITY", 400, "Recorded as a fact about you over a year ago", "365"},
      {"PREF", 800, "Recorded as a preference 2 years ago", "180"},
      {"DEPENDENCY", 90, "Recorded as a belief 3 months ago", "90"},
      {"", 30, "Recorded as a belief 30 days ago", "null"},
      {"pref", 30, "Recorded as a belief 30 days ago", "null"},  // tags compare exactly
      {"FACT", 30, "Recorded as a belief 30 days ago", "null"},
  };
  for (const Case& c : cases) {
    const auto out = findings_for({{"x", "t", c.tag, c.age, 1}});
    ASSERT_EQ(out.size(), 1u) << c.tag;
    EXPECT_TRUE(out[0].detail->starts_with(c.detail_start)) << c.tag << ": " << *out[0].detail;
    // Searching up to the next key pins the end of the number, so a horizon of 2700 could not pass
    // for 270.
    EXPECT_NE(out[0].evidence_json.find("\"horizon_days\":" + c.horizon + ",\"importance\""),
              std::string::npos)
        << c.tag << ": " << out[0].evidence_json;
  }
}

TEST(StalenessFinding, LongTextIsClippedInTheTitle) {
  const auto out = findings_for({{"x", std::string(200, 'w'), "PREF", 1, 1}});
  ASSERT_EQ(out.size(), 1u);
  // 89 letters and the ellipsis make 90 characters of quoted text.
  EXPECT_EQ(out[0].title, "Does this still hold? \"" + std::string(89, 'w') + "\u2026\"");
}

TEST(StalenessFinding, AppendsInOrderUntilTheWantedCountRunsOut) {
  const std::vector<StaleFact> facts = {
      {"a", "t", "PREF", 1, 1}, {"b", "t", "PREF", 1, 1}, {"c", "t", "PREF", 1, 1}};
  // An element already in the vector shows that findings are appended and earlier content is kept.
  std::vector<LoopFinding> out = {LoopFinding{.loop_name = "earlier"}};
  std::size_t wanted = 2;
  add_staleness_findings(facts, "l", wanted, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].loop_name, "earlier");
  EXPECT_EQ(out[1].subject, "chunk:a");
  EXPECT_EQ(out[2].subject, "chunk:b");
  EXPECT_EQ(wanted, 0u);

  // With the budget used up, a further call must add nothing and must not wrap the unsigned
  // counter below zero.
  add_staleness_findings(facts, "l", wanted, out);
  EXPECT_EQ(out.size(), 3u);

  // A budget larger than the input ends with the facts: three findings for a budget of five.
  EXPECT_EQ(findings_for(facts, 5).size(), 3u);
}

TEST(StalenessFinding, EvidenceEscapesTheIdAndTag) {
  // The quote and backslash are escaped in the JSON only; the subject carries the id raw. Negative
  // age and importance pass through unchanged.
  const auto out = findings_for({{"a\"b", "t", "X\\Y", -3, -1}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].subject, "chunk:a\"b");
  EXPECT_EQ(out[0].evidence_json,
            R"({"age_days":-3,"chunk_id":"a\"b","horizon_days":null,"importance":-1,"tag":"X\\Y"})");
}

}  // namespace
}  // namespace orv::loops
