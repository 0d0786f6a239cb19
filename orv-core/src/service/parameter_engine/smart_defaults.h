// The value of an argument field when nothing else produced one: the
// extractor configured under the bare field name, else a fixed table of
// typed values for common MCP argument names (numbers for "limit", booleans
// for "recursive", some taken from the query). Never fails.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace orv::parameter_engine {

struct EvalContext;

// The placeholder address given to a "url" field when the query names none.
inline constexpr std::string_view kPlaceholderUrl = "https://example.com";

// The typed default of `field_name` (exact, case-sensitive name); the empty
// text for a name the table does not know.
nlohmann::json smart_default(EvalContext& ctx, std::string_view field_name, std::string_view query);

}  // namespace orv::parameter_engine
