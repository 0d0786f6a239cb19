/*
 * Sends one completion to the language model and folds every failure into an empty result, so
 * callers cannot tell a switched-off model from a failed call.
 */
#include "skill_proposer/model_ask.h"

#include "config/memory_config.h"
#include "llm/llm_complete.h"
#include "util/env.h"

namespace orv::skill_proposer {

bool model_switched_off() { return env::get("ORV_SKILL_PROPOSER_NO_LLM").value_or("") == "1"; }

std::optional<std::string> ask_model(std::string_view user, std::string_view system) {
  // Checked first, so a switched-off ask does not even load the configuration.
  if (model_switched_off()) return std::nullopt;
  auto loaded = config::memory_config::MemoryConfig::load();
  const config::memory_config::MemoryConfig config =
      loaded ? *loaded : config::memory_config::MemoryConfig{};
  auto answer = llm::llm_complete(config, user, system);
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

}  // namespace orv::skill_proposer
