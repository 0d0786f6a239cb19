// Cleaning a tool's arguments to its input schema before the call: blank
// and impossible values removed, texts turned into the declared JSON types
// ("5" into a number, "yes" into true, a JSON text into an array or
// object). Nothing is added and nothing is refused; unknown keys stay.
// Pure and thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace orv::brain_loader {

// `arguments` cleaned against `schema` (the tool's input schema; null or
// any other non-object means no schema). Arguments that are not an object
// come back unchanged. Blank texts and nulls are removed with or without a
// schema; everything else needs the schema's "properties".
nlohmann::json clean_and_convert_with_schema(const nlohmann::json& schema,
                                             nlohmann::json arguments);

}  // namespace orv::brain_loader
