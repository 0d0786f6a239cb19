// Extraction of memory bullets from a conversation.
#include "memory_extraction/conversation.h"

#include "config/memory_config.h"
#include "util/json_instances.h"

namespace orv::memory_extraction {

// Reads none of its arguments and returns an empty list as a success, so a caller sees no bullets,
// not an error.
Result<std::vector<std::string>> extract_from_conversation(const MemoryConfig&,
                                                           std::span<const nlohmann::json>,
                                                           std::optional<std::string_view>) {
  return std::vector<std::string>{};
}

// Gives nothing for whatever message it is handed, so callers must handle the empty optional.
std::optional<std::string> format_message_line(const nlohmann::json&) { return std::nullopt; }

std::string_view standard_prompt() { return {}; }

std::string_view facts_plus_prompt() { return {}; }

}  // namespace orv::memory_extraction
