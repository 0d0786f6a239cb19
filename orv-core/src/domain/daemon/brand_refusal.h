// Two replies the daemon gives in place of a command's normal work: the
// refusal of memory-reading commands on a brand stack, and the PARTIAL
// notice injected when recall ran out of time. Both are pure functions of
// their arguments; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orv::daemon {

// With `brand` false: nothing. With `brand` true: the refusal of a command
// that would read memory without naming a member principal, or nothing for
// a command that may run. Names are compared byte for byte. The refusal is
// {"data":{"additional_context":"","reason":R,"results":[]},"ok":true,
// "reason":R} with R "brand_mode_requires_member_principal"; `search` is
// let through only when payload.principal is a member or hub principal.
std::optional<nlohmann::json> brand_mode_refusal(std::string_view cmd,
                                                 const nlohmann::json& request, bool brand);

// The "### orv Memory: PARTIAL (reason: …)" block: what was cut short,
// whether the memories above it are a partial set (`some_shown`) or none
// were injected, how to query by hand; ends with an empty line.
std::string partial_recall_banner(std::string_view reason, bool some_shown);

}  // namespace orv::daemon
