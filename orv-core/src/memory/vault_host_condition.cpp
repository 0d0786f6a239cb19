// Building the host filter of vault queries.
#include "memory/vault_host_condition.h"

#include <fmt/format.h>

namespace orv::memory::vaults {
namespace {

// Puts a backslash before LIKE's wildcards and before the backslash itself, so "a_b" becomes
// "a\_b" and the underscore matches only itself.
std::string like_escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Adds two parameters per host and numbers them by their place in `params`, so earlier entries
// keep their numbers. With three present, host "a_b" becomes ?4 and its pattern "%.a\_b" becomes
// ?5. The dot limits the pattern to subdomains.
std::vector<std::string> host_condition(std::span<const std::string> hosts,
                                        std::vector<std::string>& params) {
  std::vector<std::string> conditions;
  conditions.reserve(hosts.size());
  for (const std::string& host : hosts) {
    params.push_back(host);
    const std::size_t exact = params.size();
    params.push_back("%." + like_escaped(host));
    const std::size_t pattern = params.size();
    conditions.push_back(fmt::format("(source_host = ?{} OR source_host LIKE ?{} ESCAPE '\\')",
                                     exact, pattern));
  }
  return conditions;
}

}  // namespace orv::memory::vaults
