/*
 * Runs the three search switches through one table, where a row gives the variable, its reader,
 * the default and the values that do or do not flip it. The loop sets the variable and calls the
 * reader straight after, which works because the switches keep no cached value.
 */
#include "memory/search_switches.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace orv::memory::search {
namespace {

TEST(SearchSwitches, EachTakesOnlyItsOwnSpellings) {
  const struct {
    const char* variable;
    bool (*read)();
    bool when_unset;
    // Values that turn the switch to the opposite of when_unset. The lists differ: "off" flips the
    // parallel switch but not the project one, and "NO" the reverse.
    std::vector<const char*> flipping;
    std::vector<const char*> not_flipping;
  } switches[] = {
      {"ORV_MEMORY_SCOPE_HARD_FILTER", scope_hard_filter_enabled, false,
       {"1", "true", "TRUE", "yes", "YES"},
       {"on", "True", "Yes", " 1", "1 ", "", "0"}},
      {"ORV_MEMORY_PROJECT_HARD_FILTER", project_hard_filter_enabled, true,
       {"0", "no", "NO", "false", "FALSE"},
       {"off", "False", "OFF", " 0", "", "1"}},
      {"ORV_MEMORY_PARALLEL_FTS", parallel_fts_enabled, true,
       {"0", "no", "off", "false"},
       {"NO", "FALSE", "Off", " 0", "", "1"}},
  };
  for (const auto& s : switches) {
    SCOPED_TRACE(s.variable);
    orv::testing::EnvGuard env;
    env.set(s.variable, nullptr);
    EXPECT_EQ(s.read(), s.when_unset);
    env.set(s.variable, "\xff\xfe");  // not UTF-8: as if unset
    EXPECT_EQ(s.read(), s.when_unset);
    for (const char* v : s.flipping) {
      env.set(s.variable, v);
      EXPECT_EQ(s.read(), !s.when_unset) << '"' << v << '"';
    }
    for (const char* v : s.not_flipping) {
      env.set(s.variable, v);
      EXPECT_EQ(s.read(), s.when_unset) << '"' << v << '"';
    }
  }
}

}  // namespace
}  // namespace orv::memory::search
