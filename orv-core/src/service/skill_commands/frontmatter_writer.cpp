/*
 * Turns strings into YAML scalars for generated front matter. A value stays bare only when it is
 * shown to read back as the same string, and is double-quoted otherwise. The block and flow
 * writers share that test: checks on the text turn down the plain misfits, then the candidate is
 * parsed in a one-key document and compared with the original.
 */
#include "skill_commands/frontmatter_writer.h"

#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include "skill_commands/frontmatter.h"

namespace orv::skill_commands {
namespace {

// Looked for only at the first byte, so "-x" is quoted but "a-x" is not.
constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
constexpr std::string_view kFlowCharacters = ",[]{}";

bool has_control_byte(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Without the unsigned cast, UTF-8 bytes would be negative where char is signed and count as
    // control bytes.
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
    // A parse failure only means "not plain": the caller falls back to quotes and nothing is
    // reported.
    return false;
  }
}

}  // namespace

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
        // 0x01 comes out as \x01, while bytes from 0x80 up pass unchanged, so UTF-8 text survives.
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
    // Testing `out` is enough to place the commas, because an empty item is still written as two
    // quotes.
    if (!out.empty()) out += ", ";
    out += yaml_flow_item(item);
  }
  return out;
}

}  // namespace orv::skill_commands
