// Matching the entries of a registry object to a record's key list.
#include "server_discovery/registry_keys.h"

#include <algorithm>

#include "util/json_instances.h"

namespace orv::server_discovery {

namespace tr = config::toml_record;

// Walks the object once and files the address of each known value under its key's position, then
// checks the required keys. The two wrappers below only supply the record name and key lists, so
// callers read slots by position and the order of those lists matters.
tr::Read<std::vector<const nlohmann::json*>> match_keys(
    const nlohmann::json& object, std::string_view record, std::span<const std::string_view> keys,
    std::span<const std::string_view> required) {
  const tr::Node node = tr::Node::json(object);
  if (!object.is_object()) {
    return std::unexpected(tr::invalid_type(node, "struct " + std::string(record)));
  }
  // Starts all null, so an untouched slot means an absent key; a JSON null still yields a non-null
  // pointer and satisfies a required key.
  std::vector<const nlohmann::json*> slots(keys.size(), nullptr);
  for (auto it = object.begin(); it != object.end(); ++it) {
    const auto at = std::find(keys.begin(), keys.end(), std::string_view(it.key()));
    if (at != keys.end()) slots[static_cast<std::size_t>(at - keys.begin())] = &it.value();
  }
  // Runs in key order, not object order, so the reported missing field is predictable.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const bool needed = std::find(required.begin(), required.end(), keys[i]) != required.end();
    if (needed && !slots[i]) return std::unexpected(tr::missing_field(node, keys[i]));
  }
  return slots;
}

tr::Read<std::vector<const nlohmann::json*>> official_registry_server_keys(
    const nlohmann::json& object) {
  return match_keys(object, "OfficialRegistryServer", kOfficialRegistryServerKeys,
                    kOfficialRegistryServerRequired);
}

tr::Read<std::vector<const nlohmann::json*>> package_info_keys(const nlohmann::json& object) {
  return match_keys(object, "PackageInfo", kPackageInfoKeys, kPackageInfoRequired);
}

}  // namespace orv::server_discovery
