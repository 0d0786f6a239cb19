// Mapping a message content part to the text the importer keeps.
#include "memory/import/content_part.h"

#include <nlohmann/json.hpp>

#include "util/text.h"

namespace orv::memory::import {
namespace {

// Decides what one content part adds to a message: its own string, a placeholder or nothing.
// non_blank trims only to test and returns a pointer into the JSON value, which content_part_text
// copies before returning.
const std::string* non_blank(const nlohmann::json& value) {
  if (!value.is_string()) return nullptr;
  const auto& text = value.get_ref<const std::string&>();
  return util::trim(text).empty() ? nullptr : &text;
}

}  // namespace

std::optional<std::string> content_part_text(const nlohmann::json& part) {
  if (part.is_string()) {
    if (const std::string* text = non_blank(part)) return *text;
    return std::nullopt;
  }
  if (part.is_object()) {
    const auto found = part.find("text");
    if (found != part.end()) {
      // A blank or non-string "text" falls through to the placeholder.
      if (const std::string* text = non_blank(*found)) return *text;
    }
    return "[image]";
  }
  if (part.is_array()) return "[image]";
  return std::nullopt;
}

}  // namespace orv::memory::import
