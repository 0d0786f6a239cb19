// The proposer's one way of asking the language model: the memory
// configuration's model settings (the defaults when memory.toml cannot be
// read), one completion with a system text, and the switch
// ORV_SKILL_PROPOSER_NO_LLM=1 that stops every ask.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::skill_proposer {

// True when ORV_SKILL_PROPOSER_NO_LLM is exactly "1".
bool model_switched_off();

// The model's answer to `user` under `system`; nothing when the model is
// switched off or the call fails (the error is dropped).
std::optional<std::string> ask_model(std::string_view user, std::string_view system);

}  // namespace orv::skill_proposer
