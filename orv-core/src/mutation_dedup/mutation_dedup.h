// Telling apart the tools that change something outside the system (send,
// create, delete, post, ...) from those that only read, by name alone.
//
// Pure and thread-safe.
#pragma once

#include <string_view>

namespace orv::mutation_dedup {

// True when the tool's name says it changes external state: the name,
// lower-cased by the Unicode tables, does not begin with a read-only prefix
// ("get_", "list_", "search_", ...) and contains one of the change verbs
// ("send", "create", "delete", ...) anywhere, as a plain substring.
bool is_mutation_tool(std::string_view tool_name);

}  // namespace orv::mutation_dedup
