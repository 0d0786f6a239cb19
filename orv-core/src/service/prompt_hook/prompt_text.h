// What the prompt hook reads out of an assistant's prompt text before it
// searches: the turn id and guest flag of the wrapper's turn marker, whether
// the text is an automated frame rather than a person's message, the search
// query without the blocks injected into it, and the topic of a "tell me
// about ..." question. Pure (the query's word cap reads
// ORV_MEMORY_MAX_QUERY_WORDS); never fails; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::prompt_hook {

// The id of the first "<orv_turn id=\"…\"" marker: 1 to 64 bytes of ASCII
// letters, digits and '-'; nothing for any other id or no marker.
std::optional<std::string> turn_id_from_marker(std::string_view prompt);

// Whether the first turn marker (up to its "/>", or the end of the prompt)
// carries guest="1".
bool is_guest_turn(std::string_view prompt);

// Whether the text (ASCII case ignored) holds one of the markers of a task
// notification, system reminder, command output or other automated frame.
bool is_not_user_input(std::string_view query);

// The prompt as a search query: the part after the last "User's new
// message:", without the turn marker, the injected context blocks, system
// reminders and the ground-truth, recall-tool and conversation-history
// blocks, trimmed and cut to its last ORV_MEMORY_MAX_QUERY_WORDS words
// (default 400, 0 for no cap).
std::string clean_prompt_query(std::string_view prompt);

// The topic of a recall question ("tell me what you remember about X from
// earlier" gives "X"), or the query unchanged when it is none.
std::string strip_recall_phrasing(std::string_view query);

}  // namespace orv::prompt_hook
