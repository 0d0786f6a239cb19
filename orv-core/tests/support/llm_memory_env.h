// Points a test's memory LLM calls (reconcile, judges, entity passes) at the
// loopback stand-in: the Anthropic provider on the stand-in's address, the
// memory root and home in the test's folder, and none of the settings that
// would choose another model, provider or project.
#pragma once

#include <filesystem>

#include "support/llm_standin.h"
#include "support/scoped_env.h"

namespace orv::testing {

inline void use_llm_standin(EnvGuard& env, const LlmStandin& standin, const std::filesystem::path& dir) {
  for (const char* name : {"ORV_MEMORY_EXTRACTION_MODEL", "ORV_MEMORY_EXTRACTOR_FALLBACK",
                           "ORV_MEMORY_EXTRACT_TIMEOUT_SECS", "OLLAMA_MODEL", "ORV_PROJECT_PATH"})
    env.set(name, nullptr);
  env.set("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
  env.set("ORV_MEMORY_ROOT", dir.c_str());
  env.set("HOME", dir.c_str());
  env.set("ORV_ANTHROPIC_BASE_URL", standin.base_url().c_str());
  env.set("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
}

}  // namespace orv::testing
