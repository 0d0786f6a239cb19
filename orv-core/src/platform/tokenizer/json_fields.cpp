// Strict readers of the fields of tokenizer.json sections: a value of the
// wrong type is an error, never a silent default.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "tokenizer/components.h"

namespace orv::tokenizer {
namespace {

// Looks up fields of a parsed JSON section and checks their type before handing out a value. The
// typed readers go through find, which folds a section that is no object, a missing key and an
// explicit null into one null pointer, and they answer that with the fallback. A present value of
// another type becomes an error that names the key.
const nlohmann::json* find(const nlohmann::json& spec, const char* key) {
  if (!spec.is_object()) return nullptr;
  auto it = spec.find(key);
  if (it == spec.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

Result<std::string> string_field(const nlohmann::json& spec, const char* key, std::string fallback) {
  const nlohmann::json* v = find(spec, key);
  if (v == nullptr) return fallback;
  if (!v->is_string()) return fail(std::string("\"") + key + "\" is not a string");
  return v->get<std::string>();
}

Result<bool> bool_field(const nlohmann::json& spec, const char* key, bool fallback) {
  const nlohmann::json* v = find(spec, key);
  if (v == nullptr) return fallback;
  if (!v->is_boolean()) return fail(std::string("\"") + key + "\" is not true or false");
  return v->get<bool>();
}

Result<std::int64_t> int_field(const nlohmann::json& spec, const char* key, std::int64_t fallback) {
  const nlohmann::json* v = find(spec, key);
  if (v == nullptr) return fallback;
  // A number written as 3.0 is stored as a float, so it fails here although its value is whole.
  if (!v->is_number_integer()) return fail(std::string("\"") + key + "\" is not a whole number");
  return v->get<std::int64_t>();
}

const nlohmann::json& member(const nlohmann::json& spec, const char* key) {
  // The result is a reference, so the null value has to outlive the call. It also lets lookups be
  // chained: a member of an absent member is null again.
  static const nlohmann::json null_value;
  if (!spec.is_object()) return null_value;
  auto it = spec.find(key);
  return it == spec.end() ? null_value : *it;
}

std::string type_of(const nlohmann::json& spec) {
  if (!spec.is_object()) return {};
  auto it = spec.find("type");
  if (it == spec.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string byte_token(unsigned char byte) {
  // Six characters and the terminator fit in eight bytes; byte 10 gives <0x0A>.
  char name[8];
  std::snprintf(name, sizeof name, "<0x%02X>", byte);
  return name;
}

}  // namespace orv::tokenizer
