// The OpenAI-compatible chat-completions providers: the table that says, for
// each provider name, where its key, endpoint, model and extra headers come
// from, and the one call that sends a chat completion and reads the reply.
//
// Everything is read afresh on each call (environment, gateway settings,
// memory.toml); nothing is cached. Safe from any thread while nothing
// changes the process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llm/llm_complete.h"
#include "project/root.h"
#include "util/error.h"

namespace orv::llm {

// Where one chat completion goes: a row of the provider table filled in.
struct OpenAICompatTarget {
  std::string key;       // empty when the provider's key variable is unset
  std::string endpoint;  // the full chat-completions address
  std::string model;
  std::vector<std::pair<std::string, std::string>> headers;  // sent after the fixed ones, in order
  friend bool operator==(const OpenAICompatTarget&, const OpenAICompatTarget&) = default;
};

// The provider names the table holds: "openai", "google", "groq", "xai",
// "mistral", "deepseek", "together", "fireworks", "kimi", "kimi-cli",
// "openrouter", "custom", "orv". Exact, case-sensitive match.
bool is_openai_compat_provider(std::string_view provider);

// The row of `provider` filled in from the environment and the settings.
// Fails with "custom provider requires CUSTOM_LLM_BASE_URL" or "orv managed
// provider requires ORV_LLM_PROXY_URL" when the endpoint cannot be built,
// and with "Unknown provider: {}" for a name outside the table. An empty
// key is not an error here (the call reports it). `root` gives the
// gateway's address, OpenRouter's default referer; when not given it is
// found by the project root rule, and only for OpenRouter.
Result<OpenAICompatTarget> openai_compat_target(std::string_view provider, const MemoryConfig& config,
                                                const std::optional<project::Root>& root = std::nullopt);

// The hosted provider's base address (scheme, host, port): its
// ORV_<NAME>_BASE_URL setting trimmed of white space and trailing "/", else
// the public API host. Nothing for "custom", "orv" and unknown names.
std::optional<std::string> hosted_base_url(std::string_view provider);

// One chat completion of `request` (its prompt, system text, schema and
// limit T; the model is the target's, which the row settles). Fails with
// "API key not set for OpenAI-compatible provider (check .env)" before
// sending anything when the key is empty. The HTTP client's limit is T; the
// caller waits T + 10 seconds for the worker thread ("OpenAI-compat
// extraction timed out after {}s"). A status outside 2xx gives
// "OpenAI-compat API error: {}" with the body; a 2xx without a text
// `choices[0].message.content` gives "OpenAI-compat API error: reply
// without choices[0].message.content", while a present but empty content is
// an empty reply. Every configured key value is masked in error texts.
Reply openai_compat_complete(const OpenAICompatTarget& target, const ProviderRequest& request);

// The JSON request body (compact) for `model` and `request`.
std::string openai_compat_request_body(std::string_view model, const ProviderRequest& request);

// The branch of the completion call for a table provider: the row filled
// in, then the call.
Reply call_openai_compat_provider(std::string_view provider, const MemoryConfig& config,
                                  const ProviderRequest& request,
                                  const std::optional<project::Root>& root = std::nullopt);

}  // namespace orv::llm
