// What kind of conversation a capture scope stands for, in the words the
// extraction prompt is given ("coding session (claude-code, myproject)").
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::gateway {

// For a scope with a known prefix, the kind of conversation, then in
// parentheses the rest of the scope and, when `project` is not blank,
// ", " and the project. Nothing for any other scope.
std::optional<std::string> source_description(std::string_view scope,
                                              std::optional<std::string_view> project);

}  // namespace orv::gateway
