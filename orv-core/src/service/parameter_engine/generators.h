// Rule field generators: the value of one argument from the FieldGenerator
// a stored rule names for it (a fixed value, the query through extractors
// and heuristics, a line of the engine's query context, a smart default, or
// the query cleaned of paths and addresses for searching an error).
#pragma once

#include <string>
#include <string_view>

#include "parameter_engine/field_generator.h"
#include "util/error.h"
#include "util/json_instances.h"

namespace orv::parameter_engine {

class ParameterEngine;

// The value of `generator` for `query`. The only error is one of an
// extractor run on the way.
Result<nlohmann::json> apply_generator(ParameterEngine& engine, const FieldGenerator& generator,
                                       std::string_view query);

// The query without its leading and trailing stop words ("search", "the",
// "docker", ...); the query itself when every word is one.
std::string strip_stop_words(std::string_view query);

// The query's words without paths, web addresses, numbers and local
// addresses, joined by single spaces.
std::string clean_error_text(std::string_view query);

}  // namespace orv::parameter_engine
