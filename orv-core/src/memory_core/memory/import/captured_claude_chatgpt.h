// One Claude or ChatGPT conversation captured from its web page, in the
// service's own conversation JSON, read into an ImportedConversation. Pure
// and thread-safe; writes nothing.
#pragma once

#include <string_view>

#include "memory/import/conversation.h"
#include "util/error.h"

namespace orv::memory::import {

// A Claude conversation document. The id is `uuid` (when that key is there,
// whatever its type) else `id`, a string as it is, anything else empty; the
// title `title` (when there) else `name`, "Captured Claude chat" unless a
// non-blank string. The turns are the array under `messages` (when that key
// is there) else `chat_messages`; a turn's role is `role` (when there) else
// `sender`: "user" or "human" give "user", "assistant" "assistant", others
// pass the turn over; its text is message_text, else `content` when that
// is a string; blank turns are passed over. The conversation's times are
// those of its first and last kept turn. Errors: "parse Claude
// conversation JSON" over the parser's message, "Claude conversation JSON
// has no messages[] array", "Claude conversation had no usable
// user/assistant turns".
Result<ImportedConversation> parse_claude_conversation(std::string_view json);

// One conversation object of a ChatGPT export, read as the export importer
// reads its elements. Errors: "parse ChatGPT conversation JSON" over the
// parser's message, "ChatGPT conversation had no usable user/assistant
// turns".
Result<ImportedConversation> parse_chatgpt_conversation(std::string_view json);

}  // namespace orv::memory::import
