// The hard refusals of the injection policy.
#include "inject_select/is_denied.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv::inject_select {
namespace {

TEST(IsDenied, LeakNeedlesAndDeniedScopes) {
  const std::vector<std::string> needles = {"API_KEY", "пароль", ""};
  const std::vector<std::string> deny = {"capture:ide:", "private", ""};
  struct Case {
    const char* text;
    const char* scope;
    bool denied;
  } cases[] = {
      {"my api_key is sk-123", "project:orv", true},
      {"My API_Key rotated", "project:orv", true},
      {"ПАРОЛЬ от почты", "project:orv", true},  // lowered beyond ASCII
      {"nothing secret here", "project:orv", false},
      {"fine", "capture:ide:cursor", true},
      {"fine", "capture:ide:", true},
      {"fine", "capture:idea", false},
      {"fine", "private", true},
      {"fine", "private:notes", false},  // no ":" at the entry's end: exact only
      {"fine", "", true},                // the empty entry denies the empty scope
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_denied(c.text, c.scope, needles, deny), c.denied) << c.text << " / " << c.scope;
  }
  EXPECT_FALSE(is_denied("anything", "any", {}, {}));
}

}  // namespace
}  // namespace orv::inject_select
