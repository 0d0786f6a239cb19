// One chat saved from a hosted assistant's web page (the browser capture's
// JSON document on standard input) read into an ImportedConversation. Pure
// and thread-safe; writes nothing.
#pragma once

#include <string_view>

#include "memory/import/conversation.h"
#include "util/error.h"

namespace orv::memory::import {

// Reads the captured document `json` of the web source `source` (its kind's
// name, used only in the messages). The id is `uuid` (when that key is
// there, whatever its type) else `id`, a string trimmed, anything else
// empty; the title is `title` (when there) else `name`, trimmed, "Captured
// chat" when blank or not a string. The turns of `messages` with the role
// "user", "human" (stored as "user") or "assistant" and a non-blank string
// under `text` (when that key is there) else `content` are kept, their
// text untrimmed and `created_at` normalised. Errors: "parse {source}
// conversation JSON" over the parser's message, "{source} conversation
// JSON has no messages[] array", and "{source} capture had no usable
// user/assistant turns — …" when no turn is kept.
Result<ImportedConversation> parse_captured_conversation(std::string_view json,
                                                         std::string_view source);

}  // namespace orv::memory::import
