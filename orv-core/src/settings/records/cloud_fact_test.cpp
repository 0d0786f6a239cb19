// Reading cloud-notebook facts straight from snapshot text.
#include "records/cloud_fact.h"

#include <gtest/gtest.h>

#include "support/json_forms.h"

namespace orv::records {
namespace {

using testing::expect_outcomes;
using testing::fails;
using testing::read_both;

// Pins which JSON shapes read as a CloudFact: `text` must be present, the other members fall back
// to their defaults, and array items fill members in the order fields() lists them. Failing
// samples name the exact message expected.
TEST(CloudFactRecord, ReadsAndFails) {
  EXPECT_EQ(read_both<CloudFact>(R"({"text":"t"})"), (CloudFact{"", "t", "", 0}));
  // An array may stop after `text`, the last required member; `cat` and `at` then keep "" and 0.
  EXPECT_EQ(read_both<CloudFact>(R"(["i","t"])"), (CloudFact{"i", "t", "", 0}));
  EXPECT_EQ(read_both<CloudFact>(R"({"id":"i","text":"t","cat":"pref","at":-5})").at, -5);
  expect_outcomes<CloudFact>({
      fails(R"({"id":"i"})", "missing field `text`", R"({"id":"i"})"),
      // `id` defaults, so the array form misses `text` first.
      fails("[]", "invalid length 1, expected struct CloudFact with 4 elements", "[]"),
      fails(R"(["i"])", "invalid length 1, expected struct CloudFact with 4 elements", R"(["i"])"),
      fails(R"({"text":"t","at":"today"})", "invalid type: string \"today\", expected i64", R"("today")"),
      fails(R"({"text":"t","cat":null})", "invalid type: null, expected a string", "null"),
  });
  testing::expect_round_trip(CloudFact{"i", "likes tea", "pref", 1700000000});
}

}  // namespace
}  // namespace orv::records
