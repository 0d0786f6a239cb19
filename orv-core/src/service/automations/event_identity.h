// The identity of one element of a polled tool's list: how the automations
// engine tells an element it has seen from a new one. Pure and thread-safe.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orv::automations {

// The first of "id", "gid", "uuid", "node_id", "identifier", "key" and
// "number" that holds a string (its text, even empty) or a number (its JSON
// text: 7, -7, 2.5, 3.0); members of other kinds are passed over. Nothing
// for a value that is not an object or has none of them.
std::optional<std::string> event_identity(const nlohmann::json& element);

}  // namespace orv::automations
