// Whether a recorded turn is an ask the person really made: not from a
// command-line, test or automated conversation (rule 1), and not a bare
// reply of agreement words (rule 2); and whether it came from the person's
// own chat surface. Pure and thread-safe.
#pragma once

#include <optional>
#include <string_view>

namespace orv::skill_proposer {

// Rule 1 on the conversation id, then rule 2 on the ask text.
bool is_real_ask(std::string_view conversation_id, std::string_view text);

// Rule 2 alone: at least four words, one of them not a reply word.
bool is_real_request(std::string_view text);

// Rule 1 on the id, and a source of "web", "relay" or "panel" (trimmed,
// any ASCII case); the relay channel's own workbench id always passes.
bool is_direct_ask(std::string_view conversation_id, std::optional<std::string_view> source);

}  // namespace orv::skill_proposer
