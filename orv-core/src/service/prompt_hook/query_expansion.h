// Widening a prompt's search query with the conversation around it: a
// follow-up such as "yes, go ahead" gets the previous turns, a "fix it"
// the assistant's last reply, and every query the names of the files the
// assistant just read or edited. The transcript is read only when it
// passes the transcript path check (memory_flush/transcript_check.h, with
// $HOME), and then only its last 256 KiB. Diagnostics go to standard error
// while DEBUG is set. Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::prompt_hook {

// The query to search for `topic` (strip_recall_phrasing of
// `cleaned_query`), given the hook event and the recent file names.
std::string expand_query_with_conversation(std::string_view cleaned_query, std::string_view topic,
                                           const nlohmann::json& hook,
                                           std::span<const std::string> file_names);

// A query too thin to search alone: 3 words or fewer, a follow-up phrase
// under 6 words, or 4 to 6 words none of which carries content.
bool is_underspecified(std::string_view text);

// A short query that points at something said before ("can you fix it").
bool refers_back(std::string_view text);

// The last 262144 bytes of a transcript (all of a smaller one) as UTF-8 with
// invalid sequences replaced; nothing when the file fails the transcript
// check or cannot be read.
std::optional<std::string> read_transcript_tail(const std::filesystem::path& path);

// The previous 2n-1 user and assistant turns before the newest message,
// oldest first, "Previous user: …" joined by " | ", at most 1500 bytes.
std::optional<std::string> previous_turns_digest(const std::filesystem::path& transcript,
                                                 std::size_t n);

// The newest assistant reply of the transcript, white space collapsed, cut
// to `max_chars` characters.
std::optional<std::string> last_assistant_digest(const std::filesystem::path& transcript,
                                                 std::size_t max_chars);

// The newest user and assistant entries of the event's "messages" that fit
// in 800 bytes, oldest first, "User: …" joined by " | ".
std::optional<std::string> hook_messages_digest(const nlohmann::json& hook);

// The file names (after the last '/') of the newest Read, Edit and Write
// tool uses in the event's "messages", newest first, distinct, at most 3.
std::vector<std::string> recent_file_names(const nlohmann::json& hook);

}  // namespace orv::prompt_hook
