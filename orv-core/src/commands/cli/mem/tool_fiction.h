// The storage-boundary guard of `mem store` and `mem correct`: a text that
// is only a tool invocation ("call orv-memory memory_get {}") is what a
// model wrote instead of a fact, and is never stored as one. Pure.
#pragma once

#include <string_view>

namespace orv::cli::mem {

// Whether `text`, trimmed, is "call " followed by a server word, a tool
// word and nothing but argument punctuation ({ } " ' : ,), where the server
// begins "orv-", or the server holds "-" and the tool holds "_".
bool is_tool_fiction(std::string_view text);

}  // namespace orv::cli::mem
