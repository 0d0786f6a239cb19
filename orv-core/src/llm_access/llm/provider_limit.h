// Whether an LLM error says the provider is rate or usage limited, so a
// caller keeps its input for a later try instead of treating the failure as
// a fault of the input. Pure; safe from any thread.
#pragma once

#include <string_view>

namespace orv::llm {

// True when the text, lower-cased, holds any of "session limit", "usage
// limit", "rate limit", "rate_limit", "too many requests", "429",
// "overloaded", "capacity" or "try again later".
bool is_provider_limited(std::string_view error_text);

}  // namespace orv::llm
