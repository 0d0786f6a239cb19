// The routing settings that a server's orv.md manifest carries as TOML:
// keyword-to-tool intent mappings and the manifest form of parameter rules
// (three keys; the rule the parameter engine stores is another record).
// Plain values; reading is pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.h"

namespace orv::server_discovery {

// One keyword that routes to a tool of the server.
struct IntentMapping {
  static constexpr std::string_view kName = "IntentMapping";
  std::string keyword;
  std::string tool;
  std::int32_t priority = 10;
  void fields(auto& f) {
    f.required("keyword", keyword);
    f.required("tool", tool);
    f("priority", priority);
  }
  friend bool operator==(const IntentMapping&, const IntentMapping&) = default;
};

struct ParameterRule {
  static constexpr std::string_view kName = "ParameterRule";
  std::string tool;
  std::vector<std::string> patterns;
  std::unordered_map<std::string, std::string> fields_by_name;  // the `fields` table
  void fields(auto& f) {
    f.required("tool", tool);
    f("patterns", patterns);
    f("fields", fields_by_name);
  }
  friend bool operator==(const ParameterRule&, const ParameterRule&) = default;
};

struct QoMdConfig {
  static constexpr std::string_view kName = "QoMdConfig";
  std::vector<IntentMapping> intents;
  std::vector<ParameterRule> parameter_rules;
  void fields(auto& f) {
    f("intents", intents);
    f("parameter_rules", parameter_rules);
  }
};

// Reads the TOML text of a manifest; a failure's message is the reader's
// error with its line and column, ending in the bare text.
Result<QoMdConfig> parse_qo_md_config(std::string_view text);

}  // namespace orv::server_discovery
