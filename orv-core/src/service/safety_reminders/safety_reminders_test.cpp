// Tests of the safety-reminder switch.
#include "safety_reminders/safety_reminders.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace orv::safety_reminders {
namespace {

TEST(SafetyReminders, OffWordsTrimmedInAnyCaseAndNeverInTheCloud) {
  struct Case {
    const char* stack;
    const char* value;
    bool on;
  };
  const Case cases[] = {
      {nullptr, nullptr, true}, {nullptr, " OFF ", false},   {nullptr, "No", false},
      {nullptr, "0", false},    {nullptr, "FALSE\n", false}, {nullptr, "disabled", true},
      {nullptr, "", true},      {nullptr, "1", true},        {"cloud", nullptr, false},
      {" cloud ", "1", false},  {"Cloud", nullptr, true},
  };
  for (const auto& c : cases) {
    orv::testing::EnvGuard env;
    env.set("ORV_STACK", c.stack);
    env.set("ORV_SAFETY_REMINDERS", c.value);
    EXPECT_EQ(enabled(), c.on) << (c.stack ? c.stack : "-") << " / " << (c.value ? c.value : "-");
  }
}

}  // namespace
}  // namespace orv::safety_reminders
