// Hashing the decision cache's keys.
#include "router_llm/cache_keys.h"

#include "util/sha256.h"
#include "util/text.h"

namespace orv::router_llm {

// Normalises only the prompt; the context is hashed byte for byte, so the same JSON with other
// spacing or member order gives another key.
CacheKeys cache_keys(std::string_view prompt, std::string_view context_json) {
  CacheKeys keys;
  keys.prompt_hash = util::sha256_hex(util::to_lower(util::trim(prompt)));
  keys.context_hash = util::sha256_hex(context_json);
  keys.cache_key = util::sha256_hex(keys.prompt_hash + "|" + keys.context_hash);
  return keys;
}

}  // namespace orv::router_llm
