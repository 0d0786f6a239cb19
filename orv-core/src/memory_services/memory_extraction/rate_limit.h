// Whether an extraction-side LLM failure is the provider's rate or usage
// limit, so the caller skips its work for now instead of failing. Pure;
// thread-safe.
#pragma once

#include <string_view>

namespace orv::memory_extraction {

// llm::is_provider_limited under the name the memory passes use: true when
// the error text, lower-cased, names a session, usage or rate limit, too
// many requests, 429, overload, capacity or "try again later".
bool is_rate_limited(std::string_view error_text);

}  // namespace orv::memory_extraction
