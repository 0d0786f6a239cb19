// The records of extractors.toml: named extraction patterns (rule texts of
// the parameter engine, plain or with a type and options) and named
// templates. This is not the [extraction] section of memory.toml, which is
// config::memory_config::ExtractionConfig. Plain values; reading is pure.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "config/toml_record.h"
#include "util/error.h"
#include "util/json_instances.h"

namespace orv::parameter_engine {

// The table form of a pattern: `type`, `value` and optional `options`
// (any values, kept as JSON).
struct StructuredPattern {
  static constexpr std::string_view kName = "StructuredPattern";
  static constexpr bool kTableOnly = true;
  std::string pattern_type;
  std::string value;
  std::map<std::string, nlohmann::json> options;
  void fields(auto& f) {
    f.required("type", pattern_type);
    f.required("value", value);
    f("options", options);
  }
  friend bool operator==(const StructuredPattern&, const StructuredPattern&) = default;
};

// One extractor: a rule text (Simple) or a StructuredPattern. Any other
// value, a table without `type` or `value` included, fails with "data did
// not match any variant of untagged enum ExtractionPattern".
struct ExtractionPattern {
  std::variant<std::string, StructuredPattern> form;

  bool is_simple() const { return std::holds_alternative<std::string>(form); }
  const std::string& simple() const { return std::get<std::string>(form); }
  const StructuredPattern& structured() const { return std::get<StructuredPattern>(form); }

  static config::toml_record::Read<ExtractionPattern> read_node(const config::toml_record::Node& n);
  friend bool operator==(const ExtractionPattern&, const ExtractionPattern&) = default;
};

struct TemplateEntry {
  static constexpr std::string_view kName = "TemplateEntry";
  std::string content;
  void fields(auto& f) { f.required("content", content); }
  friend bool operator==(const TemplateEntry&, const TemplateEntry&) = default;
};

// The whole file. Both maps are unordered: nothing relies on their order.
struct ExtractionConfig {
  static constexpr std::string_view kName = "ExtractionConfig";
  std::unordered_map<std::string, ExtractionPattern> extractors;
  std::unordered_map<std::string, TemplateEntry> templates;
  void fields(auto& f) {
    f("extractors", extractors);
    f("templates", templates);
  }
};

// Reads the text of extractors.toml; a failure's message is the reader's
// error with its line and column, ending in the bare text.
Result<ExtractionConfig> parse_extraction_config(std::string_view text);

}  // namespace orv::parameter_engine
