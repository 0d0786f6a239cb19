// Finding the gateway's base address.
#include "gateway/base_url.h"

#include <string_view>

#include "cli/gateway_port.h"
#include "cli/project_root.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::gateway {

// Takes the first of two environment variables that still holds something after trimming and
// dropping trailing slashes, so a lone "/" falls through to the next; otherwise uses the loopback
// address with the project's gateway port.
std::string base_url() {
  for (const std::string_view name : {"ORV_GATEWAY_URL", "GATEWAY_BASE_URL"}) {
    const auto value = env::get(name);
    if (!value) continue;
    std::string_view url = util::trim(*value);
    while (url.ends_with('/')) url.remove_suffix(1);
    if (!url.empty()) return std::string(url);
  }
  return "http://127.0.0.1:" + std::to_string(cli::gateway_web_port(cli::resolve_project_root()));
}

}  // namespace orv::gateway
