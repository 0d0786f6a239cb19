// The result count that ORV_MEMORY_TOP_K sets.
#include "memory/top_k.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace orv::memory {
namespace {

TEST(MemoryTopK, SettingReplacesTheCountWithinOneToHundred) {
  struct Case {
    const char* value;  // nullptr: unset
    std::size_t want;   // with 20 passed in
  };
  // The fallback of 20 differs from both bounds, so a rejected value cannot be mistaken for a
  // clamped one. The last entry does not fit in 64 bits and so counts as unparsable, giving 20 and
  // not 100.
  const Case cases[] = {
      {nullptr, 20},
      {"7", 7},
      {"+7", 7},
      {"0", 1},
      {"100", 100},
      {"101", 100},
      {"500", 100},
      {"abc", 20},
      {" 7", 20},
      {"-3", 20},
      {"", 20},
      {"+", 20},
      {"99999999999999999999999", 20},
  };
  for (const auto& c : cases) {
    orv::testing::ScopedEnv env("ORV_MEMORY_TOP_K", c.value);
    EXPECT_EQ(memory_top_k(20), c.want) << (c.value ? c.value : "unset");
  }
  // Cleared explicitly so that a value in the surrounding environment cannot change the default
  // being checked.
  orv::testing::ScopedEnv unset("ORV_MEMORY_TOP_K", nullptr);
  EXPECT_EQ(memory_top_k(), 5u);
}

}  // namespace
}  // namespace orv::memory
