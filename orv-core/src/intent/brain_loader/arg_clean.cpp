// The passes of argument cleaning, in their order: numeric validity,
// empties, array elements, type conversion. Keys are walked in ascending
// order (nlohmann's objects keep them sorted).
#include "brain_loader/arg_clean.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "brain_loader/loader.h"
#include "db/database.h"
#include "project/output.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::brain_loader {

namespace {

using nlohmann::json;

const json* property_of(const json* properties, const std::string& key) {
  if (!properties) return nullptr;
  auto it = properties->find(key);
  return it == properties->end() ? nullptr : &*it;
}

std::string_view direct_type(const json* property) {
  if (!property || !property->is_object()) return {};
  auto it = property->find("type");
  if (it == property->end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// The first member's string "type" of a combinator list, "string" when none.
std::string_view first_member_type(const json& members) {
  for (const auto& m : members) {
    if (!m.is_object()) continue;
    auto t = m.find("type");
    if (t != m.end() && t->is_string()) return t->get_ref<const std::string&>();
  }
  return "string";
}

std::string_view effective_type(const json* property) {
  if (property && property->is_object()) {
    for (const char* combinator : {"anyOf", "oneOf", "allOf"}) {
      auto it = property->find(combinator);
      if (it != property->end() && it->is_array()) return first_member_type(*it);
    }
  }
  std::string_view direct = direct_type(property);
  return direct.empty() ? std::string_view("string") : direct;
}

bool is_blank_text(const json& value) {
  return value.is_string() && util::trim(value.get_ref<const std::string&>()).empty();
}

// An optional sign, then ASCII digits, within the signed 64-bit range.
bool reads_as_i64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  if (text[0] == '+') text.remove_prefix(1);  // from_chars takes no "+"
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ascii_iequal(std::string_view a, std::string_view b) { return util::ascii_iequals(a, b); }

// Decimal floating-point text: sign, digits with an optional fraction and
// exponent, or inf, infinity, nan in any case; nothing around it.
bool is_float_text(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (ascii_iequal(s, "inf") || ascii_iequal(s, "infinity") || ascii_iequal(s, "nan")) return true;
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  std::size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

std::optional<double> read_float(std::string_view text) {
  if (!is_float_text(text)) return std::nullopt;
  std::string_view s = text;
  if (s[0] == '+') s.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Past the range of a double: strtod gives the infinity or the
    // underflowed value that the text stands for.
    const std::string copy(s);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return value;
}

void convert(json& value, std::string_view type) {
  if (type == "integer" || type == "number") {
    if (!value.is_string()) return;
    auto number = read_float(value.get_ref<const std::string&>());
    if (!number) return;
    if (std::isfinite(*number))
      value = *number;
    else
      value = 0;
  } else if (type == "boolean") {
    if (!value.is_string()) return;
    const std::string lowered = util::ascii_lower(value.get_ref<const std::string&>());
    if (lowered == "true" || lowered == "1" || lowered == "yes" || lowered == "on")
      value = true;
    else if (lowered == "false" || lowered == "0" || lowered == "no" || lowered == "off")
      value = false;
  } else if (type == "array") {
    if (!value.is_string()) return;
    auto parsed = util::parse_json(value.get_ref<const std::string&>());
    if (parsed && parsed->is_array()) value = std::move(*parsed);
  } else if (type == "object") {
    if (value.is_object()) return;
    if (value.is_string()) {
      auto parsed = util::parse_json(value.get_ref<const std::string&>());
      value = parsed && parsed->is_object() ? std::move(*parsed) : json::object();
    } else if (value.is_number() || value.is_boolean() || value.is_array()) {
      value = json::object();
    }
  }
}

std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  keys.reserve(object.size());
  for (const auto& [key, _] : object.items()) keys.push_back(key);
  return keys;
}

}  // namespace

json clean_and_convert_with_schema(const json& schema, json arguments) {
  if (!arguments.is_object()) return arguments;
  const json* properties = nullptr;
  if (schema.is_object()) {
    auto it = schema.find("properties");
    if (it != schema.end() && it->is_object()) properties = &*it;
  }

  // Numbers: only a plain integer text can be a number here; anything else
  // under a numeric property would fail the server's own check.
  if (properties) {
    for (const auto& key : keys_of(arguments)) {
      const std::string_view type = direct_type(property_of(properties, key));
      if (type != "integer" && type != "number") continue;
      const json& value = arguments[key];
      const bool keep = value.is_number() ||
                        (value.is_string() && reads_as_i64(value.get_ref<const std::string&>()));
      if (!keep) arguments.erase(key);
    }
  }

  for (auto it = arguments.begin(); it != arguments.end();) {
    if (it->is_null() || is_blank_text(*it))
      it = arguments.erase(it);
    else
      ++it;
  }
  if (!properties) return arguments;

  for (const auto& key : keys_of(arguments)) {
    if (direct_type(property_of(properties, key)) != "array") continue;
    json& value = arguments[key];
    if (!value.is_array()) continue;
    json kept = json::array();
    for (auto& element : value) {
      if (!element.is_null() && !is_blank_text(element)) kept.push_back(std::move(element));
    }
    if (kept.empty())
      arguments.erase(key);
    else
      value = std::move(kept);
  }

  for (auto& [key, value] : arguments.items()) {
    const json* property = property_of(properties, key);
    if (property) convert(value, effective_type(property));
  }
  return arguments;
}

Result<json> stored_input_schema(db::Database& db, std::string_view server, std::string_view tool) {
  auto stored = db.get_tool_input_schema(server, tool);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return *stored ? std::move(**stored) : json::object();
}

Result<json> BrainLoader::clean_and_convert(std::string_view server, std::string_view tool,
                                            json arguments) {
  // Any failure to read the stored schema counts as having none.
  std::optional<json> schema;
  if (db_) {
    if (auto stored = db_->get_tool_input_schema(server, tool); stored && *stored)
      schema = std::move(**stored);
  }
  json cleaned =
      clean_and_convert_with_schema(schema ? *schema : json(nullptr), std::move(arguments));
  if (!schema && cleaned.is_object() && env::get("DEBUG").has_value()) {
    project::print_error_text(
        fmt::format("⚠️ [clean_and_convert] No schema found for {}::{}\n", server, tool));
  }
  return cleaned;
}

}  // namespace orv::brain_loader
