// The JSON form of a brand check report.
#include "brand/check_report.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::brand {
namespace {

// Compares the dumped text itself, so key order and null handling are checked along with the
// values. One report has problems and no mode, the other is clean with both texts present.
TEST(BrandCheckReport, JsonKeysInOrderWithProblemsAsFound) {
  BrandCheckReport report;
  report.dir = "brands/acme";
  report.id = "Acme!";
  report.add("brand.toml", "[brand].id \"Acme!\" must match ^[a-z0-9-]{2,20}$");
  report.add(".", "missing seeds/");
  // An empty message still counts as a problem and is written as an empty string.
  report.add("persona.md", "");
  EXPECT_FALSE(report.ok());
  EXPECT_EQ(
      check_report_json(report).dump(),
      R"({"dir":"brands/acme","ok":false,"id":"Acme!","mode":null,"problems":[)"
      R"({"file":"brand.toml","message":"[brand].id \"Acme!\" must match ^[a-z0-9-]{2,20}$"},)"
      R"({"file":".","message":"missing seeds/"},{"file":"persona.md","message":""}]})");

  // Aggregate order: dir, problems, id, mode.
  BrandCheckReport clean{"b", {}, "acme", "demo"};
  EXPECT_TRUE(clean.ok());
  EXPECT_EQ(check_report_json(clean).dump(),
            R"({"dir":"b","ok":true,"id":"acme","mode":"demo","problems":[]})");
}

}  // namespace
}  // namespace orv::brand
