// Keeping LLM keys out of what people and logs see: the values of every
// configured key variable, their replacement in a text by the short display
// form of util::mask_secret, and addresses shown without user information.
//
// Pure except configured_keys(), which reads the environment. Thread-safe
// while nothing changes the environment.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::llm {

// The non-empty values of the provider key variables (ANTHROPIC_API_KEY,
// OPENAI_API_KEY, … CUSTOM_LLM_API_KEY, the product token) and the proxy's
// "token:user" key, longest first.
std::vector<std::string> configured_keys();

// `text` with every occurrence of each key (longest first) and of its
// "Bearer " form replaced by the key's masked form.
std::string mask_keys(std::string_view text, std::span<const std::string> keys);

// mask_keys with configured_keys().
std::string mask_configured_keys(std::string_view text);

// `url` with its user information ("user:pass@") removed; other texts as
// they are.
std::string address_for_display(std::string_view url);

}  // namespace orv::llm
