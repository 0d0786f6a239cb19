// The JSON member lookups that the chat readers share (captured chats and
// the Claude and ChatGPT exports), and the captured chats' role rule. Pure
// and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orv::memory::import::captured {

// The member `key` of an object; nothing when absent or `value` is no object.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key);

// The member `first` when that key is present, whatever its value, else the
// member `second`: a present key wins even when its value is unusable.
const nlohmann::json* first_present(const nlohmann::json& value, std::string_view first,
                                    std::string_view second);

// The string held by `value`; nothing for an absent value or another type.
const std::string* as_string(const nlohmann::json* value);

// "user" for "user" and "human", "assistant" for "assistant" (exact,
// case-sensitive); nothing for any other role.
std::optional<std::string> stored_role(std::string_view role);

}  // namespace orv::memory::import::captured
