// Verdict items of the relation judge, parsed from the model's JSON text.
#include "memory/relation_verdict.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/json_instances.h"

namespace orv::memory::entities {
namespace {

// Feeds JSON text through the real parser into read_relation_verdict, since the parser decides
// whether a number arrives as integer or float. Accepted items are compared as whole verdicts,
// including the defaults, while refused ones need only yield nothing. Further tests vary the
// subject, the pair count and the predicate one at a time. Unless a test says otherwise, the batch
// has three pairs.
std::optional<RelationVerdict> read(const std::string& item, std::size_t pair_count = 3) {
  return read_relation_verdict(nlohmann::json::parse(item), pair_count);
}

TEST(RelationVerdict, AcceptedItems) {
  struct Case {
    std::string item;
    RelationVerdict expected;
  };
  // In the raw strings, \n reaches the parser as a JSON escape and becomes a real newline, which
  // trimming then removes. Keys are case-sensitive, so "Pair" is just another ignored field.
  const Case cases[] = {
      {R"({"pair":1,"predicate":"works_at"})", {0, "works_at", true, "medium"}},
      {R"({"pair":3,"predicate":"none","subject":"b","confidence":"High"})", {2, "none", false, "High"}},
      {R"({"pair":2,"predicate":"  Works_AT\n"})", {1, "works_at", true, "medium"}},
      {R"({"pair":2,"predicate":"WORKS_WITH","confidence":""})", {1, "works_with", true, ""}},
      {R"({"pair":1,"predicate":"uses","confidence":null})", {0, "uses", true, "medium"}},
      {R"({"pair":1,"predicate":"uses","confidence":0.9})", {0, "uses", true, "medium"}},
      {R"({"pair":1,"predicate":"uses","extra":[1],"Pair":9})", {0, "uses", true, "medium"}},
  };
  for (const auto& c : cases) {
    auto got = read(c.item);
    // ASSERT ends the test here, because the next line dereferences the result.
    ASSERT_TRUE(got) << c.item;
    EXPECT_EQ(*got, c.expected) << c.item;
  }
}

TEST(RelationVerdict, OnlyAnExactLowerBIsSideB) {
  // Each entry is a JSON fragment spliced into the item, quotes included: "2" gives a number and
  // "null" a null, while the others are strings. All fall back to side a without costing the item.
  for (const char* subject : {R"("a")", R"("B")", R"(" b")", R"("b ")", R"("")", "2", "null"}) {
    auto got = read(std::string(R"({"pair":1,"predicate":"built","subject":)") + subject + "}");
    ASSERT_TRUE(got) << subject;
    EXPECT_TRUE(got->subject_is_a) << subject;
  }
}

TEST(RelationVerdict, RefusedItems) {
  // The last number is 2 to the power 64, one more than an unsigned 64-bit integer holds. The
  // parser turns it into a float, so it is refused as a non-integer and never wraps to a small
  // pair number.
  const char* items[] = {
      R"({"pair":0,"predicate":"uses"})",          R"({"pair":4,"predicate":"uses"})",
      R"({"pair":"1","predicate":"uses"})",        R"({"pair":1.0,"predicate":"uses"})",
      R"({"pair":2e0,"predicate":"uses"})",        R"({"pair":-1,"predicate":"uses"})",
      R"({"pair":null,"predicate":"uses"})",       R"({"pair":true,"predicate":"uses"})",
      R"({"predicate":"uses"})",                   R"({"pair":1})",
      R"({"pair":1,"predicate":"works at"})",      R"({"pair":1,"predicate":"works-at"})",
      R"({"pair":1,"predicate":"friends"})",       R"({"pair":1,"predicate":""})",
      R"({"pair":1,"predicate":3})",               R"([{"pair":1,"predicate":"uses"}])",
      R"("uses")",                                 "1",
      R"({"pair":18446744073709551616,"predicate":"uses"})",
  };
  for (const char* item : items) EXPECT_FALSE(read(item)) << item;
}

TEST(RelationVerdict, PairCountBoundsAndRepeats) {
  // An empty batch has no valid pair number, so even 1 is refused.
  EXPECT_FALSE(read(R"({"pair":1,"predicate":"uses"})", 0));
  EXPECT_TRUE(read(R"({"pair":1,"predicate":"uses"})", 1));
  EXPECT_FALSE(read(R"({"pair":2,"predicate":"uses"})", 1));
  // The reader keeps no state: the same pair twice is two verdicts.
  EXPECT_EQ(read(R"({"pair":2,"predicate":"uses"})"), read(R"({"pair":2,"predicate":"uses"})"));
  // Built in code rather than parsed, a signed integer is still a pair number.
  EXPECT_TRUE(read_relation_verdict(nlohmann::json{{"pair", 2}, {"predicate", "uses"}}, 3));
}

TEST(RelationVerdict, EveryListedPredicateIsAccepted) {
  // The size check catches an added relation and the literal list a renamed or removed one;
  // together they pin the whole vocabulary.
  ASSERT_EQ(kRelationPredicates.size(), 18u);
  for (const char* p : {"works_at", "works_with", "founded", "member_of", "reports_to", "met_with", "introduced",
                        "signed", "invested_in", "advises", "located_in", "built", "uses", "depends_on",
                        "blocked_by", "part_of", "related_to", "none"}) {
    auto got = read(std::string(R"({"pair":1,"predicate":")") + p + "\"}");
    ASSERT_TRUE(got) << p;
    EXPECT_EQ(got->predicate, p);
  }
}

}  // namespace
}  // namespace orv::memory::entities
