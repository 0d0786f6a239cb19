// The hygiene report's rows as written text.
#include "mem_hygiene/report_rows.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::mem_hygiene {
namespace {

// Turns each row into its written form, so both tests below compare exact text, key order
// included, rather than parsed values.
std::vector<std::string> dumped(const std::vector<nlohmann::json>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.dump());
  return out;
}

TEST(HygieneRows, ScopeRowsInOrderWithSortedKeys) {
  const ScopeCounts rows[] = {{"web", 3, 1}, {"capture:web", 0, 0}};
  EXPECT_EQ(dumped(scope_rows(rows)),
            (std::vector<std::string>{
                R"({"not_standing_alone":1,"personal_facts":3,"scope":"web"})",
                R"({"not_standing_alone":0,"personal_facts":0,"scope":"capture:web"})"}));
  // No input rows give an empty vector.
  EXPECT_TRUE(scope_rows({}).empty());
}

TEST(HygieneRows, RuleCountRowsKeepAZeroCount) {
  // The same rule appears twice with a count of 0, so a builder that merged equal rules or skipped
  // zeros would fail: three rows go in and three come out.
  const RuleCount rows[] = {{"no-orphans", 0}, {"dedup", 12}, {"no-orphans", 0}};
  EXPECT_EQ(dumped(rule_count_rows(rows)),
            (std::vector<std::string>{R"({"count":0,"rule":"no-orphans"})",
                                      R"({"count":12,"rule":"dedup"})",
                                      R"({"count":0,"rule":"no-orphans"})"}));
}

}  // namespace
}  // namespace orv::mem_hygiene
