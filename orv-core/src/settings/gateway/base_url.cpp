// Finding the gateway's base address.
#include "gateway/base_url.h"

#include <string_view>

#include "project/gateway_port.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::gateway {

// Takes the first of the two environment variables that still holds text after trimming, and
// otherwise builds a loopback address; the project's port is looked up just for that last case.
std::string base_url(const project::Root& root) {
  for (const std::string_view name : {"ORV_GATEWAY_URL", "GATEWAY_BASE_URL"}) {
    const auto value = env::get(name);
    if (!value) continue;
    // `url` is a view into `value`, so the result is copied into a string before `value` goes out
    // of scope.
    std::string_view url = util::trim(*value);
    while (url.ends_with('/')) url.remove_suffix(1);
    if (!url.empty()) return std::string(url);
  }
  return "http://127.0.0.1:" + std::to_string(project::gateway_web_port(root.path));
}

}  // namespace orv::gateway
