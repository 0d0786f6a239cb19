// Trigger ids of a brand's schedules.
#include "brand/gateway_triggers.h"

namespace orv::brand::gateway {

// Walks the array once and keeps its order; duplicate ids stay in, and numbers or booleans under
// the key are not converted to text.
std::vector<std::string> trigger_ids(const toml::array& items) {
  std::vector<std::string> ids;
  for (const toml::node& item : items) {
    const toml::table* table = item.as_table();
    if (!table) continue;
    if (const auto* id = table->get_as<std::string>("id")) ids.push_back(id->get());
  }
  return ids;
}

}  // namespace orv::brand::gateway
