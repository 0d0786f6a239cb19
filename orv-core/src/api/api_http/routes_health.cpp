// The two routes outside the bearer check: the health probe and the API's
// OpenAPI document.
#include "api_http/routes.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "openapi/openapi.h"

namespace orv::api_http::routes {

namespace health {
// The program's one version text, which the document's `info.version`
// carries too.
ApiResponse health(const ApiState& /*state*/, const ApiRequest& /*request*/) {
  return json_answer(200, nlohmann::json{{"ok", true}, {"service", "orv-core"}, {"version", ORV_VERSION}});
}
}  // namespace health

// The document as the handler writes it, unchanged: no part of the request
// is read.
ApiResponse openapi_json(const ApiState& /*state*/, const ApiRequest& /*request*/) {
  openapi::Document document = openapi::document();
  ApiResponse out;
  out.status = 200;
  out.body = std::move(document.body);
  out.content_type = std::move(document.content_type);
  return out;
}

}  // namespace orv::api_http::routes
