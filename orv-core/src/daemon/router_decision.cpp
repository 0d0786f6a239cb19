// Router action names, tiers and the router switch.
#include "daemon/router_decision.h"

namespace orv::router_llm {

std::string_view action_name(RouterAction) { return {}; }
std::string_view tier(std::int32_t) { return "discard"; }
bool enabled() { return false; }

}  // namespace orv::router_llm
