// The reply the daemon gives in place of a command's normal work on a brand
// stack: the refusal of memory-reading commands. A pure function of its
// arguments; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace orv::daemon {

enum class BrandGuard;

// With `brand` false: nothing. With `brand` true: the refusal of a request
// whose guard (its row of the request table) says it would read memory
// without naming a member principal, or nothing for one that may run. The
// refusal is {"data":{"additional_context":"","reason":R,"results":[]},
// "ok":true,"reason":R} with R "brand_mode_requires_member_principal"; a
// member_principal request is let through only when payload.principal is a
// member or hub principal.
std::optional<nlohmann::json> brand_mode_refusal(BrandGuard guard, const nlohmann::json& request,
                                                 bool brand);

}  // namespace orv::daemon
