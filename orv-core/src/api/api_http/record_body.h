// The JSON body reader of the brain, intent, server and tool routes: the
// shared read_json_body (api.h), except that a failure about the text's
// shape rather than its content (an array with more items than the record
// has keys, a tagged object with no tag or a second key) is answered as
// malformed JSON, 400, the way a JSON parser would refuse it. Pure and
// thread-safe.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api_http/api.h"

namespace orv::api_http {

// The reader's message of a 422 rejection when it is one of the shape
// failures above; nothing otherwise.
inline std::optional<std::string> shape_failure(const ApiResponse& rejection) {
  static constexpr std::string_view kPrefix = "Failed to deserialize the JSON body into the target type: ";
  static constexpr std::array<std::string_view, 3> kShapes = {"trailing characters", "trailing comma",
                                                              "expected value"};
  if (rejection.status != 422 || !std::string_view(rejection.body).starts_with(kPrefix)) return std::nullopt;
  const std::string_view message = std::string_view(rejection.body).substr(kPrefix.size());
  for (const auto shape : kShapes)
    if (message.starts_with(shape)) return std::string(message);
  return std::nullopt;
}

template <class T>
std::expected<T, ApiResponse> read_record_body(const ApiRequest& request) {
  auto read = read_json_body<T>(request);
  if (!read) {
    if (auto shape = shape_failure(read.error())) return std::unexpected(body_not_json(*shape));
  }
  return read;
}

}  // namespace orv::api_http
