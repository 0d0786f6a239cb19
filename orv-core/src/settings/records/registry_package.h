// The installable packages and remote endpoints of a server in the official
// MCP registry's answer, with the registry's own mixed-case keys. Read from
// the answer's JSON text with config::json_record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_instances.h"

namespace orv::records {

// Maps the registry's JSON keys to C++ members. Each record names its keys once, in a fields()
// template for config::json_record to visit, and that order is also the item order of the array
// form. A package can hold lists of arguments and environment variables, so an error in one of
// those entries fails the package around it; remotes stand apart.
struct PackageArgument {
  static constexpr std::string_view kName = "PackageArgument";
  static constexpr bool kStrictArray = true;
  std::string value;
  std::string type;
  std::optional<std::string> name;
  std::optional<std::string> description;
  // Three states: absent or null gives nullopt, which stays distinct from an explicit false.
  std::optional<bool> is_required;
  void fields(auto& f) {
    f.required("value", value);
    f.required("type", type);
    f.item_required("name", name);
    f.item_required("description", description);
    f.item_required("isRequired", is_required);
  }
  friend bool operator==(const PackageArgument&, const PackageArgument&) = default;
};

struct EnvironmentVariable {
  static constexpr std::string_view kName = "EnvironmentVariable";
  static constexpr bool kStrictArray = true;
  std::string name;
  std::optional<std::string> description;
  std::optional<bool> is_required;
  std::optional<bool> is_secret;
  std::optional<std::string> format;
  // `default` is a C++ keyword, so the member needs another name; the JSON key is still "default".
  std::optional<std::string> default_value;
  void fields(auto& f) {
    f.required("name", name);
    f.item_required("description", description);
    f.item_required("isRequired", is_required);
    f.item_required("isSecret", is_secret);
    f.item_required("format", format);
    f.item_required("default", default_value);
  }
  friend bool operator==(const EnvironmentVariable&, const EnvironmentVariable&) = default;
};

struct PackageInfo {
  static constexpr std::string_view kName = "PackageInfo";
  static constexpr bool kStrictArray = true;
  std::string registry_type;
  std::optional<std::string> registry_base_url;
  std::string identifier;
  std::optional<std::string> version;
  // Held as raw JSON, so its inner shape is not checked here.
  std::optional<nlohmann::json> transport;
  // nullopt means that the key was absent or null, while an empty vector means that an empty list
  // was sent.
  std::optional<std::vector<PackageArgument>> package_arguments;
  std::optional<std::vector<EnvironmentVariable>> environment_variables;
  void fields(auto& f) {
    f.required("registryType", registry_type);
    // This optional sits before the required `identifier`, so the array form needs a null in its
    // place, as in ["npm",null,"i",null,null,null,null].
    f.item_required("registryBaseUrl", registry_base_url);
    f.required("identifier", identifier);
    f.item_required("version", version);
    f.item_required("transport", transport);
    f.item_required("packageArguments", package_arguments);
    f.item_required("environmentVariables", environment_variables);
  }
  friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

struct RemoteInfo {
  static constexpr std::string_view kName = "RemoteInfo";
  static constexpr bool kStrictArray = true;
  std::string type;
  std::string url;
  void fields(auto& f) {
    f.required("type", type);
    f.required("url", url);
  }
  friend bool operator==(const RemoteInfo&, const RemoteInfo&) = default;
};

}  // namespace orv::records
