/*
 * Looks up JSON members as borrowed pointers, with null for a miss, so a lookup can go straight
 * into as_string. The pointers last only as long as the document they point into.
 */
#include "memory/import/captured_fields.h"

#include "util/json_instances.h"

namespace orv::memory::import::captured {
using nlohmann::json;

const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const json* first_present(const json& value, std::string_view first, std::string_view second) {
  // A member holding JSON null still counts as present, because its pointer is not null.
  if (const json* m = member(value, first)) return m;
  return member(value, second);
}

const std::string* as_string(const json* value) {
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> stored_role(std::string_view role) {
  if (role == "user" || role == "human") return "user";
  if (role == "assistant") return "assistant";
  return std::nullopt;
}

}  // namespace orv::memory::import::captured
