// Reading janitor history entries, synonym clusters and capture-registry
// sites straight from their files' text.
#include "records/upkeep_records.h"

#include <gtest/gtest.h>

#include "support/json_forms.h"

namespace orv::records {
namespace {

using testing::expect_outcomes;
using testing::fails;
using testing::read_both;
using testing::reads;

TEST(UpkeepRecords, NightCount) {
  const auto night = read_both<NightCount>(
      R"({"at":"2026-01-01 03:00:00","mode":"apply","rows":10,"hidden":1,"archived":2,"removed":3})");
  // Both tests are for presence: a reindex_receipts that was read as false would still count as
  // set and fail here.
  EXPECT_FALSE(night.hidden_unclassified || night.reindex_receipts);
  EXPECT_EQ(night.removed, 3);
  // The six required counts and texts come first in fields(), so an array of six is complete and
  // one of five is not, though the message names all eight. In the longer arrays a null fills the
  // seventh place so that the eighth, "yes", is reached and refused as a boolean; 0.5 is refused
  // in the seventh place itself.
  expect_outcomes<NightCount>({
      fails(R"({"at":"a","mode":"m","hidden":1,"archived":2,"removed":3})", "missing field `rows`",
            R"({"at":"a","mode":"m","hidden":1,"archived":2,"removed":3})"),
      fails(R"(["a","m",1,2,3])", "invalid length 5, expected struct NightCount with 8 elements",
            R"(["a","m",1,2,3])"),
      reads(R"(["a","m",1,2,3,4])"),
      fails(R"(["a","m",1,2,3,4,null,"yes"])", "invalid type: string \"yes\", expected a boolean",
            R"("yes")"),
      fails(R"(["a","m",1,2,3,4,0.5])", "invalid type: floating point `0.5`, expected i64", "0.5"),
  });
  // Positional values again: 1 to 4 are rows, hidden, archived and removed, then 5 and true fill
  // the two optionals.
  testing::expect_round_trip(NightCount{"2026-01-01 03:00:00", "dry", 1, 2, 3, 4, 5, true});
}

TEST(UpkeepRecords, SynonymCluster) {
  EXPECT_EQ(read_both<SynonymCluster>(R"({"canonical":"car","words":["auto","vehicle"]})").words.size(), 2u);
  // Neither field has a fallback, so the array form needs both elements, and a single number among
  // the words fails the cluster as a whole.
  expect_outcomes<SynonymCluster>({
      fails(R"({"canonical":"car"})", "missing field `words`", R"({"canonical":"car"})"),
      fails(R"(["car"])", "invalid length 1, expected struct SynonymCluster with 2 elements", R"(["car"])"),
      fails(R"({"canonical":"car","words":["a",2]})", "invalid type: integer `2`, expected a string", ",2"),
  });
  testing::expect_round_trip(SynonymCluster{"car", {"auto"}});
}

TEST(UpkeepRecords, RegistrySite) {
  const auto site = read_both<RegistrySite>(R"({"key":"gh","label":"GitHub","capture":"dom"})");
  // mechanism and has_save are plain members, not optionals, so a site that leaves them out reads
  // the same as one that gives "" and false.
  EXPECT_EQ(site.mechanism, "");
  EXPECT_FALSE(site.has_save);
  // Three elements are enough because the two fields with defaults come last. The number 1 is not
  // converted to true.
  expect_outcomes<RegistrySite>({
      fails(R"(["gh","GitHub"])", "invalid length 2, expected struct RegistrySite with 5 elements",
            R"(["gh","GitHub"])"),
      reads(R"(["gh","GitHub","dom"])"),
      fails(R"({"key":"gh","label":"GitHub"})", "missing field `capture`",
            R"({"key":"gh","label":"GitHub"})"),
      fails(R"({"key":"gh","label":"L","capture":"c","has_save":1})",
            "invalid type: integer `1`, expected a boolean", ":1"),
  });
  testing::expect_round_trip(RegistrySite{"gh", "GitHub", "dom", "extension", true});
}

}  // namespace
}  // namespace orv::records
