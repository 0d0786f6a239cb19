// The keys of the two records of an MCP server registry's answer whose
// spelling the registry fixes: a server entry and one of its packages. Keys
// are matched by their whole text, case-sensitive, `$` and `_` included;
// keys outside a list are skipped with their value, silently. The values
// themselves go to the records' own readers.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "config/toml_record.h"

namespace orv::server_discovery {

inline constexpr std::array<std::string_view, 9> kOfficialRegistryServerKeys = {
    "$schema", "name",    "description", "status", "repository",
    "version", "remotes", "packages",    "_meta"};
inline constexpr std::array<std::string_view, 2> kOfficialRegistryServerRequired = {"name",
                                                                                    "description"};

inline constexpr std::array<std::string_view, 7> kPackageInfoKeys = {
    "registryType", "registryBaseUrl",  "identifier",          "version",
    "transport",    "packageArguments", "environmentVariables"};
inline constexpr std::array<std::string_view, 2> kPackageInfoRequired = {"registryType",
                                                                         "identifier"};

// One slot per key of `keys`, in key order: the object's value under that
// key, or null when the object lacks it. Fails when `object` is not a JSON
// object ("invalid type: <found>, expected struct <record>") or lacks a key
// of `required` (the first in key order: "missing field `<key>`"). The
// slots point into `object`.
config::toml_record::Read<std::vector<const nlohmann::json*>> match_keys(
    const nlohmann::json& object, std::string_view record, std::span<const std::string_view> keys,
    std::span<const std::string_view> required);

// match_keys with the key lists of a server entry and of a package.
config::toml_record::Read<std::vector<const nlohmann::json*>> official_registry_server_keys(
    const nlohmann::json& object);
config::toml_record::Read<std::vector<const nlohmann::json*>> package_info_keys(
    const nlohmann::json& object);
// The slots would outlive a temporary object.
void match_keys(const nlohmann::json&&, std::string_view, std::span<const std::string_view>,
                std::span<const std::string_view>) = delete;
void official_registry_server_keys(const nlohmann::json&&) = delete;
void package_info_keys(const nlohmann::json&&) = delete;

}  // namespace orv::server_discovery
