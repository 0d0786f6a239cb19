// Finding the configured keys and masking them in texts.
#include "llm/key_masking.h"

#include <algorithm>
#include <array>

#include "util/env.h"
#include "util/mask_secret.h"

namespace orv::llm {
namespace {

constexpr std::array<std::string_view, 15> kKeyVariables = {
    "ANTHROPIC_API_KEY",  "OPENAI_API_KEY",   "GEMINI_API_KEY",    "GROQ_API_KEY",
    "XAI_API_KEY",        "MISTRAL_API_KEY",  "DEEPSEEK_API_KEY",  "TOGETHER_API_KEY",
    "FIREWORKS_API_KEY",  "KIMI_API_KEY",     "MOONSHOT_API_KEY",  "OPENROUTER_API_KEY",
    "CUSTOM_LLM_API_KEY", "ORV_TOKEN",        "QO_TOKEN",
};

// The first of two variables that is set, even when empty.
std::string first_set(std::string_view a, std::string_view b) {
  if (auto v = env::get(a)) return *std::move(v);
  return env::get(b).value_or("");
}

}  // namespace

std::vector<std::string> configured_keys() {
  std::vector<std::string> keys;
  for (const std::string_view name : kKeyVariables) {
    if (auto value = env::get(name); value && !value->empty()) keys.push_back(*std::move(value));
  }
  // The proxy's key is the token and user id joined; the joined form can
  // appear in an echoed header even where the token alone would not match
  // (an empty token).
  const std::string proxy_key = first_set("ORV_TOKEN", "QO_TOKEN") + ":" + first_set("ORV_USER_ID", "QO_USER_ID");
  if (proxy_key != ":") keys.push_back(proxy_key);
  std::ranges::sort(keys, [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::string mask_keys(std::string_view text, std::span<const std::string> keys) {
  std::vector<std::string_view> order;
  for (const std::string& key : keys) {
    if (!key.empty()) order.push_back(key);
  }
  std::ranges::stable_sort(order, [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  // One pass, longest key first at each position, so that the masked form
  // written for one key is never searched again for a shorter one. The
  // "Bearer " form is the key preceded by its scheme and so is covered.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    for (const std::string_view key : order) {
      if (text.substr(i).starts_with(key)) {
        out += util::mask_secret(key);
        i += key.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

std::string mask_configured_keys(std::string_view text) {
  const std::vector<std::string> keys = configured_keys();
  return mask_keys(text, keys);
}

std::string address_for_display(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t host_start = scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", host_start), url.size());
  const std::string_view authority = url.substr(host_start, authority_end - host_start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, host_start)) + std::string(url.substr(host_start + at + 1));
}

}  // namespace orv::llm
