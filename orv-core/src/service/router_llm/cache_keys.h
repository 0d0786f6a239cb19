// The hashes that key the router's decision cache: one of the prompt as
// the user would recognise it again (trimmed, lower-cased), one of the
// context it was decided in, and the key made of both. Pure and
// thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orv::router_llm {

struct CacheKeys {
  std::string prompt_hash;   // of the prompt, trimmed and lower-cased
  std::string context_hash;  // of the context JSON text
  std::string cache_key;     // of prompt_hash + "|" + context_hash
  friend bool operator==(const CacheKeys&, const CacheKeys&) = default;
};

// Leading and trailing Unicode white space and letter case (by the full
// Unicode tables) do not change prompt_hash.
CacheKeys cache_keys(std::string_view prompt, std::string_view context_json);

}  // namespace orv::router_llm
