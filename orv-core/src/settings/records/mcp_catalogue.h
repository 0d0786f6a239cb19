// The catalogue entries an MCP server lists (tools, prompts, resources), with
// the protocol's own keys, as the shared Docker MCP gateway relays them in
// the results of `tools/list`, `prompts/list` and `resources/list`. Read from
// the parsed answer with config::json_record::read_value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json_instances.h"

namespace orv::records {

struct Tool {
  static constexpr std::string_view kName = "Tool";
  static constexpr bool kStrictArray = true;
  std::string name;
  std::optional<std::string> description;
  std::optional<nlohmann::json> input_schema;
  void fields(auto& f) {
    f.required("name", name);
    f.item_required("description", description);
    f.item_required("inputSchema", input_schema);
  }
  friend bool operator==(const Tool&, const Tool&) = default;
};

struct Prompt {
  static constexpr std::string_view kName = "Prompt";
  static constexpr bool kStrictArray = true;
  std::string name;
  std::optional<std::string> description;
  // The argument descriptions as the server sent them.
  std::optional<nlohmann::json> arguments;
  void fields(auto& f) {
    f.required("name", name);
    f.item_required("description", description);
    f.item_required("arguments", arguments);
  }
  friend bool operator==(const Prompt&, const Prompt&) = default;
};

struct Resource {
  static constexpr std::string_view kName = "Resource";
  static constexpr bool kStrictArray = true;
  std::string uri;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
  void fields(auto& f) {
    f.required("uri", uri);
    f.item_required("name", name);
    f.item_required("description", description);
    f.item_required("mimeType", mime_type);
  }
  friend bool operator==(const Resource&, const Resource&) = default;
};

}  // namespace orv::records
