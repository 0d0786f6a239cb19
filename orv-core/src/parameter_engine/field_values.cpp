/*
 * Yields no field value: for any two texts the result is std::nullopt.
 */
#include "parameter_engine/field_values.h"

namespace orv::parameter_engine {

std::optional<std::string> extract_field_value(std::string_view, std::string_view) {
  return std::nullopt;
}

}  // namespace orv::parameter_engine
