// The fixture of tests that run MCP servers through the pool in this
// process: the fresh core file of core_db.h, whose temporary folder is also
// the project (`ORV_PROJECT_PATH`, with its .orv folder made), and `DEBUG`
// unset so that servers' diagnostics stay quiet. `env_` puts every variable
// back afterwards and takes the fixture's own.
//
// A fixture that adds its own set-up calls the base's first:
//   ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "support/core_db.h"
#include "support/scoped_env.h"

namespace orv::testing {

class CoreProjectTest : public CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    env_.set("DEBUG", nullptr);
    std::filesystem::create_directories(dir_.path() / ".orv");
  }
  EnvGuard env_;
};

}  // namespace orv::testing
