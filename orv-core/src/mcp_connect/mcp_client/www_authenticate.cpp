// The resource_metadata parameter of a WWW-Authenticate header.
#include "mcp_client/www_authenticate.h"

#include <algorithm>
#include <cctype>

namespace orv::mcp_client {
namespace {

// The equals sign is part of the text searched for, so a space before it prevents a match. The
// comparison is case-sensitive, unlike the one for the bearer word.
constexpr std::string_view kParam = "resource_metadata=";

bool contains_bearer(std::string_view header) {
  constexpr std::string_view word = "bearer";
  // Only the header side is lowered, so the word itself must stay lower case. It may occur
  // anywhere in the header, not just at the start.
  const auto it = std::search(header.begin(), header.end(), word.begin(), word.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  return it != header.end();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// resource_metadata="([^"]+)": the first place where a non-empty quoted
// value follows the parameter name.
std::optional<std::string> quoted_value(std::string_view header) {
  for (std::size_t at = header.find(kParam); at != std::string_view::npos; at = header.find(kParam, at + 1)) {
    const std::size_t open = at + kParam.size();
    if (open >= header.size() || header[open] != '"') continue;
    const std::size_t close = header.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;  // no later match can close either
    // An empty pair of quotes falls through to the next occurrence.
    if (close > open + 1) return std::string(header.substr(open + 1, close - open - 1));
  }
  return std::nullopt;
}

// resource_metadata=([^\s,]+)
std::optional<std::string> bare_value(std::string_view header) {
  for (std::size_t at = header.find(kParam); at != std::string_view::npos; at = header.find(kParam, at + 1)) {
    const std::size_t start = at + kParam.size();
    std::size_t end = start;
    while (end < header.size() && !is_space(header[end]) && header[end] != ',') ++end;
    if (end > start) return std::string(header.substr(start, end - start));
  }
  return std::nullopt;
}

}  // namespace

// Quoted values are tried over the whole header before bare ones, so position does not decide: for
// Bearer resource_metadata=a, resource_metadata="b" the result is b. A header without the bearer
// word gives nullopt even if the parameter is there.
std::optional<std::string> parse_resource_metadata(std::string_view header) {
  if (!contains_bearer(header)) return std::nullopt;
  if (auto quoted = quoted_value(header)) return quoted;
  return bare_value(header);
}

}  // namespace orv::mcp_client
