// The fixture of tests that call an LLM provider: a temporary folder as the
// memory root and $HOME, and the Anthropic provider pointed at the loopback
// LLM stand-in. Not thread-safe: tests only.
//
// A fixture that adds its own set-up calls the base's first:
//   StandinWorkspaceTest::SetUp();
#pragma once

#include <gtest/gtest.h>

#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::testing {

class StandinWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    env_.set("HOME", dir_.path().c_str());
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
    env_.set("ORV_ANTHROPIC_BASE_URL", standin_.base_url().c_str());
    env_.set("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
  }

  TempDir dir_;
  EnvGuard env_;
  LlmStandin standin_;
};

}  // namespace orv::testing
