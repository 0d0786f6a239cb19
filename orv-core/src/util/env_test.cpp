// Environment reads, writes and the boolean switch words.
#include "util/env.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace orv::env {
namespace {

// Checks environment access and switch parsing against the real process environment. Each test
// works on a variable name of its own, unsets it before the first check and again once done with
// it, so a value inherited from outside cannot change the result.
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
  // The byte 0xFF never occurs in UTF-8, so the variable is present but has no readable text.
  EXPECT_TRUE(is_set(name));
  EXPECT_FALSE(get(name));  // not UTF-8: no text

  unset(name);
  EXPECT_FALSE(is_set(name));

  set("BAD=NAME", "x");  // ignored, not a crash
  EXPECT_FALSE(get("BAD"));
  EXPECT_FALSE(get(""));
}

// Runs each word with both defaults, which separates a recognised word from a fallback: "no" must
// give false twice, while "2" must give false and then true.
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
