#include "memory/org_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::memory::entities {
namespace {

TEST(OrgNames, FindsCapitalisedNamesEndingInASuffix) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"We signed with Acme Inc. today", {"Acme Inc"}},
      {"Northwind Partners LLC, and Globex Corp", {"Northwind Partners LLC", "Globex Corp"}},
      {"(Initech Ltd) moved; Hooli Labs\u2014the team", {"Initech Ltd", "Hooli Labs"}},
      // Unicode letters in \w and Unicode spaces in \s.
      {"Z\u00fcrich Capital: seed", {"Z\u00fcrich Capital"}},
      {"Globex\u2003Group won", {"Globex\u2003Group"}},
      // At most four words before the suffix: the match starts later.
      {"Alpha Beta Gamma Delta Epsilon Zeta Group", {"Beta Gamma Delta Epsilon Zeta Group"}},
      // The suffix must be a whole word followed by a space, the end or a closing mark.
      {"Acme Incorporated and Acme Inc.com and Acme Co-op", {}},
      {"acme inc and ACME INC", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(org_names(c.text), c.names) << c.text;
}

TEST(OrgNames, TextThatIsNotUtf8IsSearchedAfterRepair) {
  EXPECT_EQ(org_names("Acme Inc \xff and Vortex Ventures"), (std::vector<std::string>{"Acme Inc", "Vortex Ventures"}));
}

}  // namespace
}  // namespace orv::memory::entities
