// The workflow LLM provider table: which transport, endpoint, key and model
// the gateway console's `llm_provider` choice stands for, with the defaults
// used when a setting is missing. Hosts come from the LLM layer's settings
// (ORV_<NAME>_BASE_URL, ORV_ANTHROPIC_BASE_URL, ORV_LLM_PROXY_URL); keys and
// models from the console's settings. Pure apart from reading the
// environment; thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::workflow {

enum class LlmTransport {
  chat_completions,    // an OpenAI-style chat-completions endpoint
  anthropic_messages,  // the Anthropic messages endpoint
  claude_cli,          // the `claude` program in print mode
};

struct ProviderTarget {
  LlmTransport transport = LlmTransport::chat_completions;
  std::string endpoint;  // empty for claude_cli
  std::string api_key;   // empty: no authorization header (chat completions)
  std::string model;
  friend bool operator==(const ProviderTarget&, const ProviderTarget&) = default;
};

// One setting of the console by key; none when missing.
using SettingLookup = std::function<std::optional<std::string>(std::string_view key)>;

// The provider names of the table, in its order.
inline constexpr std::string_view kWorkflowProviders[] = {
    "anthropic", "claude-cli", "openai",   "groq",     "google", "xai",    "deepseek", "mistral",
    "openrouter", "together",  "fireworks", "kimi",    "kimi-cli", "ollama", "custom",  "orv"};

// The row of `provider` (exact, case-sensitive) filled in from `setting`
// and the environment. None for a name outside the table. Fails with
// "custom provider requires custom_llm_base_url" or "orv managed provider
// requires ORV_LLM_PROXY_URL" when the endpoint cannot be formed.
std::optional<Result<ProviderTarget>> provider_target(std::string_view provider,
                                                      const SettingLookup& setting);

// "custom": the setting without trailing "/", with "/chat/completions"
// appended unless it already ends with it.
std::string custom_endpoint(std::string_view base_url);

// "ollama": the base without trailing "/" plus "/v1/chat/completions".
std::string ollama_endpoint(std::string_view base_url);

}  // namespace orv::workflow
