// The in-process run's flag stands in for the environment variable.
#include "parameter_engine/kernel_flag.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "util/env.h"

namespace orv::parameter_engine {
namespace {

TEST(KernelFlag, SetInProcessWithoutTouchingTheEnvironment) {
  orv::testing::EnvGuard env;
  env.set("KVARA_KERNEL", nullptr);
  EXPECT_FALSE(kernel_run());
  set_kernel_run(true);
  EXPECT_TRUE(kernel_run());
  EXPECT_FALSE(env::is_set("KVARA_KERNEL"));
  set_kernel_run(false);
  env.set("KVARA_KERNEL", "true");
  EXPECT_TRUE(kernel_run());
}

}  // namespace
}  // namespace orv::parameter_engine
