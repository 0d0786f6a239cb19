// The names an entity lookup resolves: the names value of the
// qc_entities_lookup tool (or of `mem entities lookup`) and the names mined
// from a free text beside it, cleaned and each kept once. Pure and
// thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::mcp_server {

// The candidates, in order: from `names` — a JSON array's string elements;
// a string that parses as a JSON array, its string elements; any other
// string split at line feeds, commas and semicolons — then, from `text`,
// every string under a "displayName" or "email" key at any depth when it
// parses as JSON, then the entity candidates found in it. Each is trimmed,
// stripped of leading list marks ("-", "*", "•") and of quotes, trimmed
// again, and kept when it is 1 to 120 bytes long and not "none" in any
// letter case; a candidate equal to an earlier one once trimmed and
// lower-cased is dropped. Values of other JSON types give nothing. Never
// fails.
std::vector<std::string> tool_entities_lookup(const nlohmann::json& names,
                                              const std::optional<std::string_view>& text);

}  // namespace orv::mcp_server
