// Category score and status-age factor, with their environment overrides.
#include "memory/category_score.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/scoped_env.h"

namespace orv::memory::search {
namespace {

using orv::testing::EnvGuard;

TEST(CategoryScore, Cases) {
  EnvGuard env;
  // The heartbeat cases count on the default weight of 0.3, so a value from the surrounding
  // environment must not reach them.
  env.set("ORV_MEMORY_W_HEARTBEAT", nullptr);
  struct Case {
    const char* path;
    const char* text;
    double expected;
  };
  // The sums can be followed by hand: ".orv/workspace/memory/choices.md" with a decision is 0.7 +
  // 0.2 + 0.1 = 1.0, and ".orv/workspace/notes.txt" is 0.35 + 0.1 = 0.45.
  const Case cases[] = {
      {"notes/todo.txt", "buy milk", 0.35},
      {"Memory/people.md", "Bob likes tea", 0.7},
      {"docs/MEMORY.md", "Bob likes tea", 0.7},
      {"memory/choices.md", "Decision: use SQLite", 0.9},
      {".orv/workspace/memory/choices.md", "DECISION: use SQLite", 1.0},
      {".orv/workspace/notes.txt", "plain", 0.45},
      {"notes.txt", "always: run tests", 0.55},
      {"memory/log.md", "Heartbeat report for today", 0.21},
      {"memory/log.md", "[HEARTBEAT 12] Decision: ship", 0.27},
      {"memory/log.md", "lens: focus", 0.21},
  };
  for (const Case& c : cases) {
    // Compared with a tolerance because sums such as 0.7 + 0.2 are not exact in binary.
    EXPECT_NEAR(category_score(c.path, c.text), c.expected, 1e-12) << c.path << " | " << c.text;
  }
}

TEST(CategoryScore, HeartbeatWeightFromEnvironment) {
  struct Case {
    const char* value;
    double expected;
  };
  // The base is 0.7, so 0.21 means the default of 0.3 was used: a negative value, a word and a
  // leading blank are all refused. "0" is a valid weight, and "5" is taken as it is, with only the
  // final score clamped.
  const Case cases[] = {{"5", 1.0}, {"-2", 0.21}, {"abc", 0.21}, {" 0.5", 0.21}, {"0", 0.0},
                        {"0.5", 0.35}};
  for (const Case& c : cases) {
    orv::testing::ScopedEnv env("ORV_MEMORY_W_HEARTBEAT", c.value);
    EXPECT_NEAR(category_score("memory/log.md", "heartbeat #4"), c.expected, 1e-12) << c.value;
  }
}

TEST(StatusAgeMultiplier, BandsByTagAndAge) {
  EnvGuard env;
  for (const char* name : {"ORV_MEMORY_STATUS_AGE_7D", "ORV_MEMORY_STATUS_AGE_30D",
                           "ORV_MEMORY_STATUS_AGE_90D", "ORV_MEMORY_STATUS_AGE_OLD"}) {
    // All four bands are reset, since the table below expects the default of each.
    env.set(name, nullptr);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<std::string> tag;
    double age;
    double expected;
  };
  // 7 and 7.01 lie on either side of the first bound. "done" gets no discount because the tag
  // class is looked up by the exact capital name.
  const Case cases[] = {
      {"DONE", 3, 1.0},    {"DONE", 7, 1.0},      {"ISSUE", 7.01, 0.9}, {"METRIC", 30, 0.9},
      {"DONE", 45, 0.75},  {"DIGEST", 90, 0.75},  {"PLANNED", 91, 0.6}, {"DONE", 120, 0.6},
      {"DONE", nan, 0.6},  {"PREF", 400, 1.0},    {"done", 400, 1.0},   {std::nullopt, 400, 1.0},
  };
  for (const Case& c : cases) {
    // Exact equality is fine here: the factor is returned as read, without arithmetic.
    EXPECT_EQ(status_age_multiplier(c.tag, c.age), c.expected)
        << c.tag.value_or("(none)") << " " << c.age;
  }
}

TEST(StatusAgeMultiplier, OverridesMustLieInTheUnitInterval) {
  struct Case {
    const char* value;
    double expected;
  };
  // A value outside the interval falls back to the default and is not clamped, so "1.5" gives 0.6
  // and not 1. Both ends are allowed, and blanks around the number are accepted, unlike for the
  // heartbeat weight.
  const Case cases[] = {{"1.5", 0.6}, {"oops", 0.6}, {"-0.1", 0.6}, {"0", 0.0},
                        {"  0.25 ", 0.25}, {"1", 1.0}, {"nan", 0.6}};
  for (const Case& c : cases) {
    orv::testing::ScopedEnv env("ORV_MEMORY_STATUS_AGE_OLD", c.value);
    EXPECT_EQ(status_age_multiplier(std::string("DONE"), 200), c.expected) << c.value;
  }
  // An age of 20 days falls in the 30-day band, so this variable alone decides the factor.
  orv::testing::ScopedEnv band("ORV_MEMORY_STATUS_AGE_30D", "0.5");
  EXPECT_EQ(status_age_multiplier(std::string("DONE"), 20), 0.5);
  EXPECT_EQ(status_age_multiplier(std::string("PREF"), 20), 1.0);
}

}  // namespace
}  // namespace orv::memory::search
