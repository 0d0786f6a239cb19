// The answer lines of the memory search tool: one numbered line per hit,
// "N. [score] text", in the search's order. Pure and thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace orv::mcp_server {

// One line per hit of `hits` (search results in their JSON form), numbered
// from 1: the hit's "score" (a JSON number of any kind, else 0) with three
// decimals, then its "text" (a string, else empty) cut to its first 500
// characters, never inside one, with nothing marking the cut. The text is
// otherwise as stored, so a line may hold line breaks.
std::vector<std::string> format_memory_hits(const std::vector<nlohmann::json>& hits);

}  // namespace orv::mcp_server
