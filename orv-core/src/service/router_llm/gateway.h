// What the local gateway tells the router: its installed lenses and the
// browser's active tab. Each read is one GET to the gateway's base address,
// under a hard time limit, without proxy or redirect and with a capped body;
// any failure reads as no lenses or no tab. Thread-safe.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "router_llm/route.h"

namespace orv::router_llm {

inline constexpr std::chrono::milliseconds kLensesTimeout{800};
inline constexpr std::chrono::milliseconds kTabTimeout{500};
// The largest gateway answer read; a larger one counts as a failure.
inline constexpr std::size_t kGatewayBodyCap = 1024 * 1024;

struct BrowserTab {
  std::string url;
  std::optional<std::string> title;
  friend bool operator==(const BrowserTab&, const BrowserTab&) = default;
};

// The lenses among the items of the installed-lens list, in item order:
// an item counts when it has a "manifest" holding a text "type", is not
// "enabled": false and its manifest's "category" is not "debug".
std::vector<LensInfo> collect_lenses(const nlohmann::json& items);

// GET <base>/api/lenses/installed within 800 ms: the lenses of its "data"
// array; empty on any failure.
std::vector<LensInfo> installed_lenses(std::string_view base);

// GET <base>/api/qbb/state within 500 ms: "data"."active_tab" with a text
// "url"; none on any failure.
std::optional<BrowserTab> browser_state(std::string_view base);

}  // namespace orv::router_llm
