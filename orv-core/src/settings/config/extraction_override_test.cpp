// The in-process provider and profile overrides: what the provider
// resolution sees inside and after a scope, nesting, the "default" and
// empty names, exceptions, and that the environment is never written.
#include "config/extraction_override.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "config/memory_config.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::config::memory_config {
namespace {

class ExtractionOverride : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
    env_.set("ORV_EXTRACTION_PROFILE", "standard");
  }
  static std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
  }
  void expect_untouched() {
    EXPECT_EQ(env("ORV_MEMORY_EXTRACTION_PROVIDER"), "anthropic");
    EXPECT_EQ(env("ORV_EXTRACTION_PROFILE"), "standard");
    EXPECT_EQ(extractor_provider(config_), "anthropic");
    EXPECT_EQ(extraction_provider_override(), std::nullopt);
    EXPECT_EQ(extraction_profile_override(), std::nullopt);
  }
  testing::TempDir dir_;
  testing::EnvGuard env_;
  MemoryConfig config_;
};

TEST_F(ExtractionOverride, ProviderScopeWinsOverTheEnvironmentAndEnds) {
  {
    const ScopedExtractionProvider scope(" Ollama ");
    EXPECT_EQ(extractor_provider(config_), "ollama");
    EXPECT_EQ(env("ORV_MEMORY_EXTRACTION_PROVIDER"), "anthropic");
    {
      const ScopedExtractionProvider inner("openai");
      EXPECT_EQ(extractor_provider(config_), "openai");
    }
    EXPECT_EQ(extractor_provider(config_), "ollama");
  }
  expect_untouched();
}

TEST_F(ExtractionOverride, DefaultAndEmptyLeaveTheProviderAsConfigured) {
  for (const char* name : {"default", "", "   "}) {
    const ScopedExtractionProvider scope(name);
    EXPECT_EQ(extractor_provider(config_), "anthropic") << '"' << name << '"';
    EXPECT_EQ(extraction_provider_override(), std::nullopt);
  }
  // Inside another scope, "default" keeps that scope's provider.
  const ScopedExtractionProvider outer("groq");
  {
    const ScopedExtractionProvider scope("default");
    EXPECT_EQ(extractor_provider(config_), "groq");
  }
  EXPECT_EQ(extractor_provider(config_), "groq");
}

TEST_F(ExtractionOverride, ProfileScopeNestsAndEnds) {
  {
    const ScopedExtractionProfile a("facts-plus");
    EXPECT_EQ(extraction_profile_override(), "facts-plus");
    {
      const ScopedExtractionProfile b("standard");
      EXPECT_EQ(extraction_profile_override(), "standard");
    }
    EXPECT_EQ(extraction_profile_override(), "facts-plus");
  }
  expect_untouched();
}

TEST_F(ExtractionOverride, AnExceptionLeavesNothingBehind) {
  EXPECT_THROW(
      {
        const ScopedExtractionProvider provider("mistral");
        const ScopedExtractionProfile profile("facts-plus");
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  expect_untouched();
}

TEST_F(ExtractionOverride, UnsetVariablesStayUnset) {
  env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", nullptr);
  env_.set("ORV_EXTRACTION_PROFILE", nullptr);
  const std::string configured = extractor_provider(config_);
  {
    const ScopedExtractionProvider provider("xai");
    const ScopedExtractionProfile profile("facts-plus");
    EXPECT_EQ(extractor_provider(config_), "xai");
  }
  EXPECT_EQ(env("ORV_MEMORY_EXTRACTION_PROVIDER"), "<unset>");
  EXPECT_EQ(env("ORV_EXTRACTION_PROFILE"), "<unset>");
  EXPECT_EQ(extractor_provider(config_), configured);
}

}  // namespace
}  // namespace orv::config::memory_config
