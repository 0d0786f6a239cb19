// Fact text matching; see fact_match.h.
#include "mem_health/fact_match.h"

namespace orv::mem_health {

TokenSet word_set(std::string_view) { return {}; }
TokenSet salient_tokens(std::string_view) { return {}; }
bool near_duplicate(std::string_view, std::string_view, double) { return false; }
bool same_fact(std::string_view, std::string_view, double) { return false; }

}  // namespace orv::mem_health
