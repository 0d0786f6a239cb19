// Reading the kind of a field generator from its one-key object.
#include "parameter_engine/field_generator.h"

#include <optional>

namespace orv::parameter_engine {
namespace {

namespace tr = config::toml_record;

// The position in the name table is cast straight to the enum, so both must keep the same order:
// `FromContext` at index 2 becomes Kind::FromContext. Reordering one alone would silently swap
// kinds.
std::optional<FieldGenerator::Kind> kind_of(std::string_view name) {
  for (std::size_t i = 0; i < kFieldGeneratorKinds.size(); ++i) {
    if (kFieldGeneratorKinds[i] == name) return static_cast<FieldGenerator::Kind>(i);
  }
  return std::nullopt;
}

}  // namespace

tr::Read<FieldGenerator> FieldGenerator::read_node(const tr::Node& n) {
  using Kind = tr::Node::Kind;
  if (n.kind() == Kind::String) {
    if (!kind_of(n.string())) {
      return std::unexpected(tr::unknown_variant(n, n.string(), kFieldGeneratorKinds));
    }
    // Every kind carries a text; the name alone lacks it.
    return std::unexpected(
        tr::Failure{"invalid type: unit variant, expected newtype variant", n.position()});
  }
  if (n.kind() != Kind::Table) return std::unexpected(tr::invalid_type(n, "string or map"));
  const auto entries = n.entries();
  // Checked before entries[0] is read, because an empty object has no first entry.
  if (entries.size() != 1) {
    return std::unexpected(
        tr::Failure{"invalid value: map, expected map with a single key", n.position()});
  }
  // The key is judged before its value, so `{"static": 5}` is refused for the unknown name and not
  // for the number. An empty string as the value is accepted.
  const auto kind = kind_of(entries[0].key);
  if (!kind) return std::unexpected(tr::unknown_variant(n, entries[0].key, kFieldGeneratorKinds));
  const tr::Node& value = entries[0].value;
  if (value.kind() != Kind::String) return std::unexpected(tr::invalid_type(value, "a string"));
  return FieldGenerator{*kind, value.string()};
}

}  // namespace orv::parameter_engine
