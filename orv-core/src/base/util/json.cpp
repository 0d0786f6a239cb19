// The parser's exceptions turned into error values.
#include "util/json.h"

#include "channel/json_depth.h"
#include "util/json_instances.h"

namespace orv::util {

Result<nlohmann::json> parse_json(std::string_view text) {
  if (!channel::json_nesting_within(text)) return fail(Error(std::string(channel::kJsonTooDeep)));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(e.what()));
  }
}

}  // namespace orv::util
