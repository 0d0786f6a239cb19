// The generator of one argument field of a parameter rule: its kind and the
// one text the kind works with. In JSON an object with exactly one key, the
// kind's name, holding the text: {"FromQuery": "path"}.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "config/toml_record.h"

namespace orv::parameter_engine {

struct FieldGenerator {
  enum class Kind { Static, FromQuery, FromContext, SmartDefault, CleanError };
  Kind kind = Kind::Static;
  std::string text;

  // Names are matched whole and case-sensitive. Refusals: an unknown name,
  // "unknown variant `<name>`, expected one of `Static`, `FromQuery`,
  // `FromContext`, `SmartDefault`, `CleanError`"; a known name alone as a
  // string, "invalid type: unit variant, expected newtype variant"; a value
  // that is not a string, or more or fewer than one key, the reader's own
  // invalid-type or invalid-value text.
  static config::toml_record::Read<FieldGenerator> read_node(const config::toml_record::Node& n);
  friend bool operator==(const FieldGenerator&, const FieldGenerator&) = default;
};

// The JSON names, in the order of the kinds.
inline constexpr std::array<std::string_view, 5> kFieldGeneratorKinds = {
    "Static", "FromQuery", "FromContext", "SmartDefault", "CleanError"};

constexpr std::string_view kind_name(FieldGenerator::Kind kind) {
  return kFieldGeneratorKinds[static_cast<std::size_t>(kind)];
}

}  // namespace orv::parameter_engine
