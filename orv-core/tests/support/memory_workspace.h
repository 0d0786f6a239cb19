// The fixture of tests of code that works in the memory workspace: a folder
// `ws` of the test's own temporary folder, named by ORV_MEMORY_ROOT (the
// workspace when no memory.toml is found), with no project path set. Not
// thread-safe: tests only.
//
// A fixture that adds its own set-up calls the base's first:
//   MemoryWorkspaceTest::SetUp();
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::testing {

class MemoryWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = tmp_.path() / "ws";
    std::filesystem::create_directories(ws_);
    env_.set("ORV_MEMORY_ROOT", ws_.c_str());
    env_.set("ORV_PROJECT_PATH", nullptr);
  }

  TempDir tmp_;
  EnvGuard env_;
  std::filesystem::path ws_;  // tmp_/ws
};

}  // namespace orv::testing
