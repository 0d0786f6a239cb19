// The two routes outside the bearer check: the health probe and the API's
// OpenAPI document.
#include "api_http/routes.h"

namespace orv::api_http::routes {

namespace {
// The API's version, fixed here rather than taken from the build: clients
// compare it with the version the OpenAPI document gives.
constexpr std::string_view kVersion = "0.6.62";
}  // namespace

namespace health {
ApiResponse health(const ApiState& /*state*/, const ApiRequest& /*request*/) {
  return json_answer(200, nlohmann::json{{"ok", true}, {"service", "orv-core"}, {"version", std::string(kVersion)}});
}
}  // namespace health

// A valid document without paths until the API's paths are described.
ApiResponse openapi_json(const ApiState& /*state*/, const ApiRequest& /*request*/) {
  return json_answer(200, nlohmann::json{{"openapi", "3.1.0"},
                                         {"info", {{"title", "orv-core"}, {"version", std::string(kVersion)}}},
                                         {"paths", nlohmann::json::object()}});
}

}  // namespace orv::api_http::routes
