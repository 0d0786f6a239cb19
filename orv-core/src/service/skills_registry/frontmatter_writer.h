// Values written into generated SKILL.md front matter so that they read back
// as the same YAML strings: plain where a plain scalar reads back unchanged,
// double-quoted with escapes where it would not (": ", " #", a leading
// indicator or quote, a line break, surrounding white space, a text that
// reads as null, a boolean or a number). Pure; safe on any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace YAML {
class Node;
}

namespace orv::skills_registry {

// The text of a YAML value when it is a string: a quoted scalar, a plain
// scalar that does not read as null, a boolean or a number, or a scalar
// tagged !!str. Other tags are looked through. Else nothing.
std::optional<std::string> yaml_string(const YAML::Node& value);

// `text` in YAML double quotes: "\" and '"' escaped, line breaks, tabs and
// other control characters written as escapes; other characters as they are.
std::string yaml_double_quoted(std::string_view text);

// `text` as the value of a block mapping key ("key: {}"): plain when it reads
// back as the same string there, else yaml_double_quoted.
std::string yaml_block_value(std::string_view text);

// `text` as one element of a flow sequence ("[{}, ...]"): plain when it reads
// back as the same string there (flow characters ",[]{}" included), else
// yaml_double_quoted.
std::string yaml_flow_item(std::string_view text);

// The elements as yaml_flow_item writes them, joined by ", " (no brackets).
std::string yaml_flow_items(std::span<const std::string> items);

}  // namespace orv::skills_registry
