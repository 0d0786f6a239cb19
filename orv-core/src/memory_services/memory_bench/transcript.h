// Turning a bench transcript ("User: …" and "Assistant: …" lines) into the
// chat messages the extraction takes, and switching the extraction provider
// for the length of a bench run. Pure, apart from the switch's in-process
// override.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

#include "config/extraction_override.h"

namespace orv::memory_bench {

// One {"role": "user"|"assistant", "content": …} object per "User: " or
// "Assistant: " line, in order. Any other line (blank ones too) is added to
// the message opened last after a line feed, or dropped before the first
// one; one carriage return is taken off each line.
std::vector<nlohmann::json> parse_transcript(std::string_view text);

// The extraction provider steered to `backend` until the returned scope
// ends; "default" or empty leaves the provider as configured. The process
// environment is never written (see config/extraction_override.h).
using ProviderSwitch = config::memory_config::ScopedExtractionProvider;
[[nodiscard]] inline ProviderSwitch override_extraction_provider(std::string_view backend) {
  return ProviderSwitch(backend);
}

}  // namespace orv::memory_bench
