/*
 * Gives an empty JSON string as the default for any arguments, without using the context.
 */
#include "parameter_engine/smart_defaults.h"

#include "util/json_instances.h"

namespace orv::parameter_engine {

nlohmann::json smart_default(EvalContext&, std::string_view, std::string_view) {
  return nlohmann::json("");
}

}  // namespace orv::parameter_engine
