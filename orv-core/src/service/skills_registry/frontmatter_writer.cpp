#include "skills_registry/frontmatter_writer.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <re2/re2.h>

namespace orv::skills_registry {
namespace {

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// Whether a plain scalar reads as something other than a string under the
// YAML core schema: null, a boolean, an integer or a float.
bool plain_is_typed(const std::string& text) {
  static constexpr std::array<std::string_view, 10> words = {
      "~", "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE"};
  if (text.empty() || std::ranges::find(words, text) != words.end()) return true;
  static const RE2 number(
      R"([-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+|[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  return RE2::FullMatch(text, number);
}

constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
constexpr std::string_view kFlowCharacters = ",[]{}";

bool has_control_byte(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

bool is_blank_byte(char c) { return c == ' ' || c == '\t'; }

// The forms a plain scalar can never take without changing what it reads
// as, whatever the reader: checked before the reader is asked.
bool plain_is_unsafe(std::string_view text) {
  if (text.empty() || has_control_byte(text)) return true;
  if (kIndicators.find(text.front()) != std::string_view::npos) return true;
  if (is_blank_byte(text.front()) || is_blank_byte(text.back())) return true;
  return text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos ||
         text.ends_with(':');
}

// Whether `document` parses and `pick` finds in it a YAML string equal to
// `text`.
template <class Pick>
bool reads_back(const std::string& document, std::string_view text, Pick pick) {
  try {
    const YAML::Node root = YAML::Load(document);
    const YAML::Node value = pick(root);
    if (!value.IsDefined()) return false;
    const auto read = yaml_string(value);
    return read && *read == text;
  } catch (const YAML::Exception&) {
    return false;
  }
}

}  // namespace

std::optional<std::string> yaml_string(const YAML::Node& value) {
  if (!value.IsDefined() || !value.IsScalar()) return std::nullopt;
  const std::string& tag = value.Tag();
  if (tag == "!" || tag == kStrTag) return value.Scalar();
  // Other core tags name a type that is not a string; any other tag is looked
  // through to the plain value inside it.
  if (tag.starts_with(kCoreTagPrefix)) return std::nullopt;
  if (plain_is_typed(value.Scalar())) return std::nullopt;
  return value.Scalar();
}

std::string yaml_double_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
          out += fmt::format("\\x{:02X}", byte);
        else
          out += c;
      }
    }
  }
  out += '"';
  return out;
}

std::string yaml_block_value(std::string_view text) {
  const bool plain =
      !plain_is_unsafe(text) &&
      reads_back(fmt::format("k: {}\n", text), text, [](const YAML::Node& root) -> YAML::Node {
        if (!root.IsMap() || root.size() != 1) return YAML::Node(YAML::NodeType::Undefined);
        return root["k"];
      });
  return plain ? std::string(text) : yaml_double_quoted(text);
}

std::string yaml_flow_item(std::string_view text) {
  const bool plain =
      !plain_is_unsafe(text) && text.find_first_of(kFlowCharacters) == std::string_view::npos &&
      reads_back(fmt::format("k: [{}]\n", text), text, [](const YAML::Node& root) -> YAML::Node {
        if (!root.IsMap() || root.size() != 1) return YAML::Node(YAML::NodeType::Undefined);
        const YAML::Node list = root["k"];
        if (!list.IsSequence() || list.size() != 1) return YAML::Node(YAML::NodeType::Undefined);
        return list[0];
      });
  return plain ? std::string(text) : yaml_double_quoted(text);
}

std::string yaml_flow_items(std::span<const std::string> items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += yaml_flow_item(item);
  }
  return out;
}

}  // namespace orv::skills_registry
