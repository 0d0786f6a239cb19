// Memory bullets from a conversation: the one extraction routine behind the
// flush, the gateway extractor, the import walker and the extraction
// benches. It asks the configured LLM with a long system prompt and reads
// the reply defensively (lines that are not tagged bullets are dropped); the
// provider "heuristic" (or none at all) picks marker lines instead and calls
// no LLM.
//
// Re-entrant. The facts-plus prompt is built once per process and read
// without locking afterwards.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::memory_extraction {

using config::memory_config::MemoryConfig;

// The bullets a conversation revealed, each without its list marker
// ("[DECISION] SQLite chosen for the queue", followed by up to three
// "\n  Q: ..." question lines), in reply order. `messages` are JSON objects
// with string `role` and `content` (others are skipped) and an optional
// `created_at` whose date prefixes the line. `source` says what kind of
// conversation this is ("coding session (claude-code, proj)"); only the
// facts-plus profile (ORV_EXTRACTION_PROFILE=facts-plus) sends it.
// Blocks for the LLM call; its error comes back unchanged, nothing else
// fails.
Result<std::vector<std::string>> extract_from_conversation(const MemoryConfig& config,
                                                           std::span<const nlohmann::json> messages,
                                                           std::optional<std::string_view> source);

// The transcript line of one message ("[2024-03-05] user: ..." or
// "user: ..."), with system reminders, background-task notification
// boilerplate and quoted extraction prompts taken out; nothing when the
// message is malformed or has no content left.
std::optional<std::string> format_message_line(const nlohmann::json& message);

// The system prompt of the standard profile.
std::string_view standard_prompt();

// The standard prompt with the paragraph on lasting facts from work put
// before its temporal anchoring rules.
std::string_view facts_plus_prompt();

}  // namespace orv::memory_extraction
