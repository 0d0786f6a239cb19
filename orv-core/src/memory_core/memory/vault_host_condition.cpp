// Building the host filter of vault queries.
#include "memory/vault_host_condition.h"

#include <fmt/format.h>

#include "sqlite/like.h"

namespace orv::memory::vaults {

std::vector<std::string> host_condition(std::span<const std::string> hosts,
                                        std::vector<std::string>& params) {
  std::vector<std::string> conditions;
  conditions.reserve(hosts.size());
  for (const std::string& host : hosts) {
    params.push_back(host);
    // The size right after a push is the 1-based position of the new entry. With one parameter
    // already present, the first host gets ?2 and its pattern ?3.
    const std::size_t exact = params.size();
    // Only the host is escaped; the leading "%" must stay a wildcard, and the dot keeps
    // "badexample.org" from matching "example.org".
    params.push_back("%." + sqlite::like_escaped(host));
    const std::size_t pattern = params.size();
    conditions.push_back(fmt::format("(source_host = ?{} OR source_host LIKE ?{} ESCAPE '\\')",
                                     exact, pattern));
  }
  return conditions;
}

}  // namespace orv::memory::vaults
