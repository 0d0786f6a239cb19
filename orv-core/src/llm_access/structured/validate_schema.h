// The subset of JSON Schema that the structured lanes rely on: `type`,
// `enum`, `required`, `properties` and `items`. Everything else
// (additionalProperties, minItems, …) is not checked. Pure; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orv::structured {

// Nothing when `value` conforms to `schema`, else the message of the first
// violation, its location written from `path` ("$" at the root) as
// "$.facts[2].tag".
std::optional<std::string> validate_schema(const nlohmann::json& schema,
                                           const nlohmann::json& value, std::string_view path);

}  // namespace orv::structured
