// Debug rendering of JSON values.
#include "mcp_client/json_debug.h"

#include "util/json_instances.h"

namespace orv::mcp_client {

namespace {

// Appends to the one string that debug_rendering() owns and calls itself for each array element
// and object member, so the output follows the nesting of the value and the recursion goes as deep
// as that nesting.
void render(const nlohmann::json& value, std::string& out) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += "boolean(" + value.dump() + ")";
      return;
    case nlohmann::json::value_t::string:
      out += "string(" + value.dump() + ")";
      return;
    case nlohmann::json::value_t::array: {
      out += "array([";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        render(item, out);
      }
      out += "])";
      return;
    }
    case nlohmann::json::value_t::object: {
      out += "object({";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        // The key goes through a json string so that dump() quotes and escapes it, but it gets no
        // string(...) wrapper: {"a":[]} renders as object({"a": array([])}), which keeps keys
        // apart from string values.
        out += nlohmann::json(key).dump() + ": ";
        render(item, out);
      }
      out += "})";
      return;
    }
    default:  // the number kinds, and binary (never parsed from text)
      out += "number(" + value.dump() + ")";
      return;
  }
}

}  // namespace

std::string debug_rendering(const nlohmann::json& value) {
  std::string out;
  render(value, out);
  return out;
}

}  // namespace orv::mcp_client
