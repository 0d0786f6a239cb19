// The brand-mode switch.
#include "brand/brand_stack.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/env.h"

namespace orv {
namespace {

// Runs the switch against a table of values placed in the real process environment, with unset as
// a case of its own. The fixture puts the variable's earlier state back after the test, since the
// environment is shared by the whole process.
class BrandStack : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = env::get("ORV_STACK"); }
  void TearDown() override {
    // An earlier unset state has to be restored by unsetting, because an empty value would leave
    // the variable defined.
    if (saved_) env::set("ORV_STACK", *saved_);
    else env::unset("ORV_STACK");
  }
  std::optional<std::string> saved_;
};

TEST_F(BrandStack, ExactNameAfterTrimming) {
  const struct {
    std::optional<std::string> value;
    bool on;
  } cases[] = {
      {std::nullopt, false},  {"brand", true},       {" brand ", true},  {"\tbrand\n", true},
      {"\xE3\x80\x80" "brand", true},  // ideographic space is Unicode white space
      {"Brand", false},       {"brands", false},     {"", false},        {"lab", false},
      {"br and", false},      {"\xFF" "brand", false},
  };
  for (const auto& c : cases) {
    if (c.value) env::set("ORV_STACK", *c.value);
    else env::unset("ORV_STACK");
    EXPECT_EQ(brand::is_brand_stack(), c.on) << (c.value ? *c.value : "<unset>");
  }
}

}  // namespace
}  // namespace orv
