// The SQL condition that limits a vault query to the given hosts and their
// sub-domains. Host names travel only as bound parameters, never inside the
// SQL text. Pure; thread-safe.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace orv::memory::vaults {

// For each host H, appends H and the LIKE pattern "%." + H (with "\", "%"
// and "_" escaped by a backslash) to `params`, and returns
// "(source_host = ?i OR source_host LIKE ?j ESCAPE '\')" with i and j their
// 1-based positions in `params`. The caller joins the conditions.
std::vector<std::string> host_condition(std::span<const std::string> hosts,
                                        std::vector<std::string>& params);

}  // namespace orv::memory::vaults
