// Event identity of a polled list's element.
#include "automations/event_identity.h"

#include <string_view>

#include "util/json_instances.h"

namespace orv::automations {

std::optional<std::string> event_identity(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  static constexpr std::string_view kKeys[] = {"id", "gid", "uuid", "node_id", "identifier", "key", "number"};
  for (std::string_view key : kKeys) {
    const auto it = element.find(key);
    if (it == element.end()) continue;
    if (it->is_string()) return it->get<std::string>();
    // The writer keeps an integer's digits and gives a float its shortest
    // round-trip text, a whole one with ".0".
    if (it->is_number()) return it->dump();
  }
  return std::nullopt;
}

}  // namespace orv::automations
