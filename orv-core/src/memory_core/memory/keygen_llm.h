// What the key writers (the cycle and the regeneration) share beyond the
// prompts: the LLM calls under the watchdog keep-alive, and the embedding of
// key texts in query space.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::memory::keygen {

// The structured lane and the plain completion. Each runs with the watchdog
// keep-alive, which stops when the call returns, on error too.
Result<nlohmann::json> call_lane_kept_alive(const config::memory_config::MemoryConfig& config,
                                            std::string_view user, std::string_view system,
                                            std::string_view lane);
Result<std::string> complete_kept_alive(const config::memory_config::MemoryConfig& config,
                                        std::string_view user, std::string_view system);

// One vector per key text, embedded as queries with the active model (the
// key legs of the search compare key vectors with query vectors). A count
// other than one per text is an error.
Result<std::vector<std::vector<float>>> embed_key_texts(const std::vector<std::string>& texts);

// Whether the effective provider name means "no LLM".
bool no_llm_provider(std::string_view provider);

}  // namespace orv::memory::keygen
