// The parser's exceptions turned into error values.
#include "util/json.h"

#include "util/json_instances.h"

namespace orv::util {

Result<nlohmann::json> parse_json(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(e.what()));
  }
}

}  // namespace orv::util
