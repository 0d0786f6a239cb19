/*
 * Runs a table of JSON texts through the parser and compares whole claims, so trimming, defaults
 * and rejection are checked together.
 */
#include "automations/commitments_close.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orv::commitments {
namespace {

TEST(ParseClose, Cases) {
  // A numeric "matches" is refused, not turned into text, whereas a numeric "evidence" merely
  // becomes empty.
  const std::vector<std::pair<std::string, std::optional<CloseClaim>>> cases = {
      {R"({"matches":"  L12 ","confidence":"0.9"})", CloseClaim{"L12", "", 0}},
      {R"({"matches":"L3","evidence":" sent it \n","confidence":0.75})", CloseClaim{"L3", "sent it", 0.75}},
      {R"({"matches":"L4","confidence":1})", CloseClaim{"L4", "", 1}},
      {R"({"matches":"L5","confidence":-2,"evidence":7})", CloseClaim{"L5", "", -2}},
      {R"({"matches":12})", std::nullopt},
      {R"({"matches":"   "})", std::nullopt},
      {R"({"evidence":"x"})", std::nullopt},
      {R"("L12")", std::nullopt},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(parse_close(nlohmann::json::parse(json)), want) << json;
  }
}

}  // namespace
}  // namespace orv::commitments
