// The check of a tool's filled arguments against the "required" list of its
// input schema, and the completion of a missing "app" argument from a
// request to open an application. Pure functions; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace orv::brain_loader {

// The names of "required" (in its order, a repeated name repeated) whose
// argument is missing: absent, null, a text that is blank once trimmed, or
// an empty array. false, 0 and {} count as given. Arguments that are not an
// object miss every name; elements of "required" that are not texts are
// skipped.
std::vector<std::string> schema_required_fields(const nlohmann::json& input_schema,
                                                const nlohmann::json& arguments);

// When the schema requires "app" and it is missing, takes the application's
// name from "open X", "launch the X app", "switch to my X.", "go to X then
// ..." and the like in `query`, each word's first letter in upper case
// ("please launch the calculator app and play music" gives "Calculator").
// Anything that does not fit leaves `arguments` as it was.
void detect_app_open_intent(const nlohmann::json& input_schema, nlohmann::json& arguments,
                            std::string_view query);

}  // namespace orv::brain_loader
