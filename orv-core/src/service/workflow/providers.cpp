// The workflow provider table.
#include "workflow/providers.h"

#include <array>

#include "config/memory_config.h"
#include "graph_recipe/llm_proxy.h"
#include "llm/anthropic.h"
#include "llm/ollama.h"
#include "llm/openai_compat.h"
#include "project/project_root.h"
#include "util/env.h"

namespace orv::workflow {
namespace {

// Stands in when ORV_BACKGROUND_MODEL is unset. It passes through normalize_model_id like a value
// from the environment.
constexpr std::string_view kManagedDefaultModel = "accounts/fireworks/models/deepseek-v4p1-flash";

// A hosted chat-completions provider: its key and model settings and the
// model used when the model setting is missing.
struct ChatRow {
  std::string_view provider;
  std::string_view key_setting;
  std::string_view model_setting;
  std::string_view default_model;
};

// Each name here must also stand in kWorkflowProviders, which is a separate list in the header.
// The array size must equal the number of rows: a larger one would add rows with an empty provider
// name, and an empty `provider` would then match them. "kimi-cli" reads the same two settings as
// "kimi".
constexpr std::array<ChatRow, 11> kChatRows = {{
    {"openai", "openai_api_key", "openai_model", "gpt-4o"},
    {"groq", "groq_api_key", "groq_model", "llama-3.3-70b-versatile"},
    {"google", "google_api_key", "google_model", "gemini-2.5-flash"},
    {"xai", "xai_api_key", "xai_model", "grok-3"},
    {"deepseek", "deepseek_api_key", "deepseek_model", "deepseek-chat"},
    {"mistral", "mistral_api_key", "mistral_model", "mistral-large-latest"},
    {"openrouter", "openrouter_api_key", "openrouter_model", "openai/gpt-4o"},
    {"together", "together_api_key", "together_model", "moonshotai/Kimi-K2.6"},
    {"fireworks", "fireworks_api_key", "fireworks_model", "accounts/fireworks/models/kimi-k3"},
    {"kimi", "kimi_api_key", "kimi_model", "kimi-k2.6"},
    {"kimi-cli", "kimi_api_key", "kimi_model", "kimi-k2.6"},
}};

// The fallback serves only when the lookup returns none. A setting that is present but empty is
// returned as it is, so openai_model = "" gives an empty model, not "gpt-4o".
std::string setting_or(const SettingLookup& setting, std::string_view key, std::string_view fallback) {
  if (auto value = setting(key)) return *std::move(value);
  return std::string(fallback);
}

std::string strip_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

// The first of the variables that is set (to any text), else the empty text.
std::string first_set(std::string_view first, std::string_view second) {
  if (auto value = env::get(first)) return *std::move(value);
  if (auto value = env::get(second)) return *std::move(value);
  return {};
}

// The endpoint of a hosted chat-completions provider, as the LLM layer
// forms it (its base-address setting or public host, and the API path).
std::string hosted_endpoint(std::string_view provider) {
  // The default MemoryConfig keeps console settings out of the address. When the LLM layer has no
  // target for the name, the result is the empty text and not a failure.
  auto target = llm::openai_compat_target(provider, llm::MemoryConfig{},
                                          project::Root{project::resolve_project_root()});
  return target ? target->endpoint : std::string();
}

}  // namespace

std::string custom_endpoint(std::string_view base_url) {
  // The trailing "/" goes first, so that an address already naming the
  // endpoint with a "/" after it is not given the path a second time.
  std::string endpoint = strip_trailing_slashes(base_url);
  if (!endpoint.ends_with("/chat/completions")) endpoint += "/chat/completions";
  return endpoint;
}

// Unlike custom_endpoint, this adds the path without looking for it first, so the base must be the
// server's root, without "/v1".
std::string ollama_endpoint(std::string_view base_url) {
  return strip_trailing_slashes(base_url) + "/v1/chat/completions";
}

std::optional<Result<ProviderTarget>> provider_target(std::string_view provider,
                                                      const SettingLookup& setting) {
  // The transport starts as chat_completions, so only the "anthropic" and "claude-cli" branches
  // set it. Fields that a branch leaves alone stay empty.
  ProviderTarget target;
  for (const ChatRow& row : kChatRows) {
    if (row.provider != provider) continue;
    target.endpoint = hosted_endpoint(provider);
    target.api_key = setting_or(setting, row.key_setting, "");
    target.model = setting_or(setting, row.model_setting, row.default_model);
    // Runs after the default is filled in, so a configured id and the default are both mapped:
    // "accounts/fireworks/models/kimi-k2p6" becomes "accounts/fireworks/models/kimi-k3p1-pro". The
    // other hosted rows keep their id as written.
    if (provider == "fireworks") target.model = graph_recipe::normalize_model_id(target.model);
    return Result<ProviderTarget>(std::move(target));
  }
  if (provider == "anthropic") {
    target.transport = LlmTransport::anthropic_messages;
    target.endpoint = llm::anthropic_base_url() + "/v1/messages";
    target.api_key = setting_or(setting, "anthropic_api_key", "");
    target.model = setting_or(setting, "claude_model", "claude-sonnet-4-20250514");
    return Result<ProviderTarget>(std::move(target));
  }
  // No endpoint or key is filled in, even when anthropic_api_key is set.
  if (provider == "claude-cli") {
    target.transport = LlmTransport::claude_cli;
    target.model = setting_or(setting, "cli_model", "sonnet");
    return Result<ProviderTarget>(std::move(target));
  }
  if (provider == "ollama") {
    // The local server's default address is the LLM layer's.
    const std::string base =
        setting_or(setting, "ollama_base_url", llm::ollama_base_url(llm::MemoryConfig{}));
    target.endpoint = ollama_endpoint(base);
    target.model = setting_or(setting, "ollama_model", "");
    return Result<ProviderTarget>(std::move(target));
  }
  if (provider == "custom") {
    const std::string base = setting_or(setting, "custom_llm_base_url", "");
    // A missing setting and an empty one both end here. Without this check custom_endpoint would
    // turn the empty base into the bare path "/chat/completions".
    if (base.empty()) {
      return Result<ProviderTarget>(fail("custom provider requires custom_llm_base_url"));
    }
    target.endpoint = custom_endpoint(base);
    target.api_key = setting_or(setting, "custom_llm_api_key", "");
    target.model = setting_or(setting, "custom_llm_model", "");
    return Result<ProviderTarget>(std::move(target));
  }
  if (provider == "orv") {
    // The proxy address is the whole endpoint; no path is added to it. The console's settings are
    // not consulted anywhere in this branch.
    target.endpoint = graph_recipe::llm_proxy_url();
    if (target.endpoint.empty()) {
      return Result<ProviderTarget>(fail("orv managed provider requires ORV_LLM_PROXY_URL"));
    }
    // Token and user id are picked independently, so ORV_TOKEN "ot" with only QO_USER_ID "qu"
    // gives "ot:qu". With none of the four set the key is ":", so it is never empty here.
    target.api_key = first_set("ORV_TOKEN", "QO_TOKEN") + ":" + first_set("ORV_USER_ID", "QO_USER_ID");
    target.model = graph_recipe::normalize_model_id(
        env::get("ORV_BACKGROUND_MODEL").value_or(std::string(kManagedDefaultModel)));
    return Result<ProviderTarget>(std::move(target));
  }
  // None means the name is not in the table, while a known name that cannot be formed returns an
  // engaged optional holding a failure. Callers must test the two layers in that order.
  return std::nullopt;
}

}  // namespace orv::workflow
