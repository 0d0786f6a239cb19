// A walk over the value beside its schema that stops at the first
// violation; the schema keywords outside the lanes' subset pass unchecked.
#include "structured/validate_schema.h"

#include <cmath>
#include <string>

#include "util/json_instances.h"

namespace orv::structured {
namespace {

using nlohmann::json;

// A float without a fraction counts as an integer, so 2.0 passes and 1.5 does not. Infinity equals
// its own floor, which is why isfinite() is asked first.
bool is_whole(const json& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && std::floor(d) == d;
}

// The kind named in a violation: what a schema's `type` would call it.
std::string_view kind_of(const json& v) {
  // Goes by how the value is stored: 2.0 is called "number" here although matches_type() accepts
  // it as an integer. The two never clash, since the name is only used after a mismatch.
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    case json::value_t::string:
      return "string";
    case json::value_t::boolean:
      return "boolean";
    // The parser stores whole numbers without a minus sign as unsigned, so both kinds need the
    // same name.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer";
    case json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

// Nothing for a `type` outside the seven that are checked, else whether the
// value is of it.
std::optional<bool> matches_type(std::string_view type, const json& v) {
  if (type == "null") return v.is_null();
  if (type == "array") return v.is_array();
  if (type == "object") return v.is_object();
  if (type == "string") return v.is_string();
  // Integers are numbers too, so 3 conforms to "number".
  if (type == "number") return v.is_number();
  if (type == "integer") return is_whole(v);
  if (type == "boolean") return v.is_boolean();
  return std::nullopt;
}

}  // namespace

// Checks in a fixed order: type, enum, required, properties, items. The message returned is that
// of the first check to fail, and the recursion passes it up unchanged, because each level has
// already added its own part to the path.
std::optional<std::string> validate_schema(const json& schema, const json& value,
                                           std::string_view path) {
  // A schema that is not an object, such as a bare true or false, accepts every value.
  if (!schema.is_object()) return std::nullopt;
  const std::string at(path);

  // A `type` given as a list of names is not a string and is passed over.
  if (auto t = schema.find("type"); t != schema.end() && t->is_string()) {
    const std::string type = t->get<std::string>();
    // An unknown type gives an empty optional, which must not be taken for a mismatch; only a
    // definite false is one.
    if (auto ok = matches_type(type, value); ok && !*ok)
      return at + ": expected " + type + ", got " + std::string(kind_of(value));
  }

  if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
    bool found = false;
    for (const auto& option : *e) {
      // 2 and 2.0 are the same JSON number.
      if (option == value || (option.is_number() && value.is_number() &&
                              option.get<double>() == value.get<double>())) {
        found = true;
        break;
      }
    }
    // dump() keeps the quotes of a string, hence `"NOPE" not in enum`. An empty enum list refuses
    // every value.
    if (!found) return at + ": " + value.dump() + " not in enum";
  }

  // Tied to the value's own kind and not to `type`, so a schema without a `type` still has its
  // members checked.
  if (value.is_object()) {
    if (auto r = schema.find("required"); r != schema.end() && r->is_array()) {
      for (const auto& key : *r) {
        if (key.is_string() && !value.contains(key.get<std::string>()))
          return at + ": missing required '" + key.get<std::string>() + "'";
      }
    }
    if (auto props = schema.find("properties"); props != schema.end() && props->is_object()) {
      for (const auto& [key, sub] : props->items()) {
        auto member = value.find(key);
        // An absent member is no violation here; the loop above has already reported those that
        // are required.
        if (member == value.end()) continue;
        if (auto bad = validate_schema(sub, *member, at + "." + key)) return bad;
      }
    }
  }

  if (value.is_array()) {
    if (auto items = schema.find("items"); items != schema.end() && items->is_object()) {
      // The index goes into the path, so a fault in the second element of $.facts is reported
      // under $.facts[1].
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (auto bad = validate_schema(*items, value[i], at + "[" + std::to_string(i) + "]"))
          return bad;
      }
    }
  }
  return std::nullopt;
}

}  // namespace orv::structured
