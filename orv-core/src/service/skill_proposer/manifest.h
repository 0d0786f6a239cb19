// A readable name and description for a skill about to be drafted, asked of
// the language model. Optional by design: a switched-off model and every
// failure give no manifest, and the caller falls back to its own name.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv::skill_proposer {

struct SkillManifest {
  std::string name;         // slug, never empty
  std::string description;  // trimmed, no trailing ".", longer than 4 bytes
  std::string body;         // trimmed; empty when the model gave none
};

// Asks the model once for the manifest of a skill serving `intent` with the
// tools `tool_keys` ("server.tool", in running order). Nothing when
// ORV_SKILL_PROPOSER_NO_LLM is "1" or the answer does not hold a usable
// JSON object.
std::optional<SkillManifest> llm_manifest(std::string_view intent,
                                          std::span<const std::string> tool_keys);

// The manifest of a model's answer: the span from its first "{" to its last
// "}" parsed as one object; nothing when it does not qualify.
std::optional<SkillManifest> manifest_from_answer(std::string_view answer);

}  // namespace orv::skill_proposer
