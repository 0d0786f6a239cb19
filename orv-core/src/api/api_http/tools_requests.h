// The JSON body of POST /api/tools/call: the server, the tool and the
// arguments handed to the tool unchanged. Also an array of two or three
// values in that order. Pure value; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "util/json_instances.h"

namespace orv::api_http::routes::tools {

struct CallRequest {
  static constexpr std::string_view kName = "CallRequest";
  std::string server;
  std::string tool;
  // Any JSON value; absent and null are the same (null).
  nlohmann::json args;

  void fields(auto& f) {
    f.required("server", server);
    f.required("tool", tool);
    f("args", args);
  }
  friend bool operator==(const CallRequest&, const CallRequest&) = default;
};

}  // namespace orv::api_http::routes::tools
