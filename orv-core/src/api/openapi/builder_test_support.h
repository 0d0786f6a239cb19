// What the builders' tests share: a builder as a value, the keys of an object
// in their order, and one operation of a builder's paths. Tests only.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orv::api_http::openapi::test_support {

using Builder = nlohmann::json (*)();

inline std::vector<std::string> keys_of(const nlohmann::json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The operation at `method` of `path`, or an empty object.
inline nlohmann::json operation_of(Builder builder, const std::string& path, const std::string& method) {
  const nlohmann::json paths = builder();
  if (!paths.contains(path) || !paths[path].contains(method)) return nlohmann::json::object();
  return paths[path][method];
}

}  // namespace orv::api_http::openapi::test_support
