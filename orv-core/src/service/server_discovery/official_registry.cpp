// Reading the official registry's answer straight from its text, and the
// written forms of its package records.
#include "server_discovery/official_registry.h"

#include <utility>

#include "config/json_record.h"

namespace orv::server_discovery {

// The reader goes by the field lists that the response type and its nested records declare, so a
// key is added or made optional there and this call stays as it is.
Result<OfficialRegistryResponse> read_official_response(std::string_view body) {
  return config::json_record::read_text<OfficialRegistryResponse>(body);
}

// Takes the answer by value so that the servers can be moved instead of copied; the paging data
// and each envelope's own `_meta` end with the parameter, so a caller that needs them reads them
// first.
std::vector<OfficialRegistryServer> take_servers(OfficialRegistryResponse response) {
  std::vector<OfficialRegistryServer> out;
  out.reserve(response.servers.size());
  for (auto& envelope : response.servers) out.push_back(std::move(envelope.server));
  return out;
}

namespace {

// nlohmann::json keeps object keys in a std::map, whose std::string order is
// byte order, so filling one sorts the keys.
template <class T>
nlohmann::json optional_value(const std::optional<T>& value) {
  // An absent value becomes a JSON null, so the key it is assigned to is still written.
  if (!value) return nullptr;
  return nlohmann::json(*value);
}

template <class T, class F>
nlohmann::json optional_list(const std::optional<std::vector<T>>& list, F&& write) {
  if (!list) return nullptr;
  // Starts as an explicit array because a default-made JSON value is null: an empty list would
  // otherwise be written as null and look like an absent one.
  auto out = nlohmann::json::array();
  for (const auto& item : *list) out.push_back(write(item));
  return out;
}

}  // namespace

// The two plain strings are written as they are and the three optional fields as a value or null,
// so the object has the same five keys for every argument.
nlohmann::json package_argument_json(const records::PackageArgument& argument) {
  nlohmann::json out = nlohmann::json::object();
  out["value"] = argument.value;
  out["type"] = argument.type;
  out["name"] = optional_value(argument.name);
  out["description"] = optional_value(argument.description);
  out["isRequired"] = optional_value(argument.is_required);
  return out;
}

nlohmann::json environment_variable_json(const records::EnvironmentVariable& variable) {
  nlohmann::json out = nlohmann::json::object();
  out["name"] = variable.name;
  out["description"] = optional_value(variable.description);
  out["isRequired"] = optional_value(variable.is_required);
  out["isSecret"] = optional_value(variable.is_secret);
  out["format"] = optional_value(variable.format);
  out["default"] = optional_value(variable.default_value);
  return out;
}

// The assignments may stand in any order, since the object sorts its keys. A field added to the
// record needs a line here as well; the key comparison in the tests fails until it has one.
nlohmann::json package_info_json(const records::PackageInfo& package) {
  nlohmann::json out = nlohmann::json::object();
  out["registryType"] = package.registry_type;
  out["registryBaseUrl"] = optional_value(package.registry_base_url);
  out["identifier"] = package.identifier;
  out["version"] = optional_value(package.version);
  // The transport is already a JSON value and is copied whole, with no check of what it holds.
  out["transport"] = package.transport ? *package.transport : nlohmann::json(nullptr);
  out["packageArguments"] = optional_list(package.package_arguments, package_argument_json);
  out["environmentVariables"] =
      optional_list(package.environment_variables, environment_variable_json);
  return out;
}

nlohmann::json package_list_json(const std::optional<std::vector<records::PackageInfo>>& packages) {
  return optional_list(packages, package_info_json);
}

nlohmann::json environment_list_json(
    const std::optional<std::vector<records::EnvironmentVariable>>& variables) {
  return optional_list(variables, environment_variable_json);
}

}  // namespace orv::server_discovery
