// Filling a tool's arguments from its input schema when no stored rule
// exists: each property from its extractor, its default or a value chosen
// by its type and name, shaped to the declared type; required names always
// get a value; a schema without properties gets a few demonstration
// arguments chosen by the tool's name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json_instances.h"

namespace orv::parameter_engine {

class ParameterEngine;

// The argument object for the tool; the only error is an extractor's, as
// "argument '{property}' of {server}::{tool}: {error}".
Result<nlohmann::json> generate_from_schema(ParameterEngine& engine, std::string_view server_name,
                                            std::string_view tool_name,
                                            const nlohmann::json& input_schema,
                                            std::string_view query);

// `value` shaped to the type of `property_schema` (its "anyOf", "oneOf",
// "allOf" or "type"). Never fails.
nlohmann::json coerce_to_schema(const nlohmann::json& value, const nlohmann::json& property_schema);

// The value of a property without extractor and default, by its type and
// name. Never fails.
nlohmann::json default_for_type(ParameterEngine& engine, std::string_view property_name,
                                const nlohmann::json& property_schema, std::string_view query);

// Null, a text blank after trimming, an empty array or an empty object.
bool is_blank(const nlohmann::json& value);

// The text entries of the schema's "required" list, in order; none when it
// has no such list.
std::vector<std::string> required_names(const nlohmann::json& schema);

// The fixed web address of the demonstration arguments.
inline constexpr std::string_view kDemoUrl = "https://example.com";

}  // namespace orv::parameter_engine
