// Reading the self-test regressions file: a JSON array of records whose keys
// are all required.
#include "mem_health/regression.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/json_forms.h"

namespace orv::mem_health {
namespace {

using records::testing::expect_outcomes;
using records::testing::fails;
using records::testing::read_both;

TEST(RegressionRecord, ReadsAndFails) {
  // The list mixes both forms of a record: an object with named keys, and an array whose values
  // fill id, expect, query, added and recovered by position.
  const auto list = read_both<std::vector<Regression>>(
      R"([{"id":"r1","expect":["tea"],"query":"drink?","added":"2026-01-01","recovered":false},
          ["r2",[],"q","2026-01-02",true]])");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[1].recovered);
  // The array form is held to its full length: four values leave "recovered" without one and fail,
  // just as the object without that key does.
  expect_outcomes<Regression>({
      fails(R"({"id":"r","expect":[],"query":"q","added":"a"})", "missing field `recovered`",
            R"({"id":"r","expect":[],"query":"q","added":"a"})"),
      fails(R"({"id":"r","expect":[],"query":"q","added":"a","recovered":"no"})",
            "invalid type: string \"no\", expected a boolean", R"("no")"),
      fails(R"(["r",[],"q","a"])", "invalid length 4, expected struct Regression with 5 elements",
            R"(["r",[],"q","a"])"),
  });
  // A single object is not taken as a list of one; the outermost value must be an array.
  expect_outcomes<std::vector<Regression>>({
      fails(R"({"id":"r"})", "invalid type: map, expected a sequence", ""),
  });
  records::testing::expect_round_trip(Regression{"r", {"a"}, "q", "2026-01-01 00:00:00", true});
}

TEST(RegressionSet, EntryForAMissedQuestionComesFromItsSampledFact) {
  // Two facts share the id "c2", so the expected entry shows that the first one supplies the
  // texts.
  const std::vector<SampledFact> sampled = {
      {"c1", {"drinks sencha"}},
      {"c2", {"rides a Brompton", "folding bike"}},
      {"c2", {"a later fact with the same id"}},
  };
  EXPECT_EQ(regression_entry({"c2", "what bike do I ride?"}, sampled, "2026-03-04"),
            (Regression{"c2", {"rides a Brompton", "folding bike"}, "what bike do I ride?",
                        "2026-03-04", false}));
  EXPECT_EQ(regression_entry({"c3", "which tea?"}, sampled, "2026-03-04"), std::nullopt);
  EXPECT_EQ(regression_entry({"C1", "which tea?"}, sampled, "2026-03-04"), std::nullopt);
  // With no sampled facts at all, even a known id gives nothing.
  EXPECT_EQ(regression_entry({"c1", "which tea?"}, {}, "2026-03-04"), std::nullopt);
}

TEST(RegressionSet, StillFailingIdsSkipRecoveredEntriesAndKeepOrder) {
  // Only "a" is recovered. The text "true", null and a missing key leave "d", "f" and "c" failing,
  // while the number 7, the entry without an id and the bare "e" have no usable id.
  const auto entries = nlohmann::json::parse(R"([
      {"id":"b","recovered":false},
      {"id":"a","recovered":true},
      {"id":"c"},
      {"id":"b","recovered":false},
      {"id":"d","recovered":"true"},
      {"id":7,"recovered":false},
      {"recovered":false},
      "e",
      {"id":"f","recovered":null}])");
  // get_ref hands out the parsed array itself, which converts to the span without copying the
  // entries.
  EXPECT_EQ(still_failing_ids(entries.get_ref<const nlohmann::json::array_t&>()),
            (std::vector<std::string>{"b", "c", "b", "d", "f"}));
}

}  // namespace
}  // namespace orv::mem_health
