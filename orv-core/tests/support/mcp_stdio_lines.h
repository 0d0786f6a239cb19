// The lines of one MCP session over standard input and output, for the
// end-to-end tests of orv's own tools: a tools/call request line, and the
// "result" member of each reply line in order. Tests only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orv::testing {

inline std::string tools_call_line(int id, std::string_view tool, const nlohmann::json& arguments) {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", id},
                        {"method", "tools/call"},
                        {"params", {{"name", tool}, {"arguments", arguments}}}}
             .dump() +
         "\n";
}

// The "result" of every reply line; a reply without one fails the parse.
inline std::vector<nlohmann::json> reply_results(std::string_view out) {
  std::vector<nlohmann::json> results;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string_view::npos; start = end + 1)
    results.push_back(nlohmann::json::parse(out.substr(start, end - start)).at("result"));
  return results;
}

}  // namespace orv::testing
