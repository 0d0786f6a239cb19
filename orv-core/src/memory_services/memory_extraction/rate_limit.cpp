/*
 * Hands the error text to the llm module's limit test, unchanged.
 */
#include "memory_extraction/rate_limit.h"

#include "llm/provider_limit.h"

namespace orv::memory_extraction {

bool is_rate_limited(std::string_view error_text) { return llm::is_provider_limited(error_text); }

}  // namespace orv::memory_extraction
