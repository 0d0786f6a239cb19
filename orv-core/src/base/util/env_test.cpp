// Environment reads, writes and the boolean switch words.
#include "util/env.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace orv::env {
namespace {

// Exercises single reads and writes, the batch call and the switch words on the real process
// environment. Each test uses variable names of its own, clears them before relying on their
// absence and removes them at the end, so the order of the tests does not matter.
TEST(Env, GetSetUnset) {
  const char* name = "ORV_ENV_TEST_VALUE";
  unset(name);
  EXPECT_FALSE(get(name));
  EXPECT_FALSE(is_set(name));

  set(name, "héllo");
  EXPECT_EQ(get(name), "héllo");
  set(name, "");
  EXPECT_TRUE(is_set(name));
  EXPECT_EQ(get(name), "");

  ::setenv(name, "bad\xff" "bytes", 1);
  EXPECT_TRUE(is_set(name));
  EXPECT_FALSE(get(name));  // not UTF-8: no text

  unset(name);
  EXPECT_FALSE(is_set(name));

  set("BAD=NAME", "x");  // ignored, not a crash
  EXPECT_FALSE(get("BAD"));
  EXPECT_FALSE(get(""));
}

TEST(Env, SetAllActsLikeSetInOrder) {
  const char* a = "ORV_ENV_TEST_ALL_A";
  const char* b = "ORV_ENV_TEST_ALL_B";
  const char* c = "ORV_ENV_TEST_ALL_C";
  set(a, "shell");
  unset(b);
  unset(c);
  // The explicit length 4 keeps the NUL inside the value, which makes that assignment invalid.
  const std::vector<std::pair<std::string, std::string>> assignments = {
      {a, "file"}, {b, "first"}, {"BAD=NAME", "x"}, {"", "x"}, {c, std::string("nul\0", 4)}, {b, "second"},
  };
  // Only the first value for b applies: a is set already, two names and one value are invalid, and
  // the last entry repeats b.
  EXPECT_EQ(set_all(assignments, false), 1u);
  EXPECT_EQ(get(a), "shell");
  EXPECT_EQ(get(b), "first");
  EXPECT_FALSE(is_set(c));
  EXPECT_FALSE(get("BAD"));

  // Now a counts once and b twice.
  EXPECT_EQ(set_all(assignments, true), 3u);
  EXPECT_EQ(get(a), "file");
  EXPECT_EQ(get(b), "second");

  // The ordinary calls keep working on the replaced environment.
  set(a, "again");
  EXPECT_EQ(get(a), "again");
  unset(a);
  unset(b);
  EXPECT_FALSE(is_set(a));
  EXPECT_FALSE(is_set(b));
  // Shows that untouched entries were carried over into the new array; needs PATH to be set where
  // the tests run.
  EXPECT_TRUE(is_set("PATH")) << "what was set before stays";
}

TEST(Env, Truthy) {
  const char* name = "ORV_ENV_TEST_SWITCH";
  unset(name);
  EXPECT_TRUE(truthy(name, true));
  EXPECT_FALSE(truthy(name, false));

  struct Case {
    const char* text;
    int expect;  // 1 on, 0 off, -1 the default
  } cases[] = {
      {"1", 1},   {"yes", 1},    {"on", 1},   {"true", 1},   {"TRUE", 1},  {"  Yes\t", 1},
      {"0", 0},   {"no", 0},     {"off", 0},  {"false", 0},  {"False", 0}, {" OFF ", 0},
      {"", -1},   {"2", -1},     {"y", -1},   {"enabled", -1}, {"t rue", -1},
  };
  for (const auto& c : cases) {
    set(name, c.text);
    // Trying both defaults tells a recognised word, which ignores the default, from an unknown
    // one, which must follow it.
    for (bool dflt : {false, true}) {
      bool want = c.expect < 0 ? dflt : c.expect == 1;
      EXPECT_EQ(truthy(name, dflt), want) << '"' << c.text << "\" default " << dflt;
    }
  }
  unset(name);
  EXPECT_TRUE(parse_switch(std::nullopt, true));
  EXPECT_FALSE(parse_switch("no", true));
}

}  // namespace
}  // namespace orv::env
