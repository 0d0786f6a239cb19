// A route handler of the HTTP API called as the server calls it: one
// request with its method, body (with a JSON Content-Type unless none is
// asked for), path parameters and query. Tests only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "api_http/api.h"

namespace orv::testing {

struct RouteCall {
  std::string method = "POST";
  std::string body{};
  std::optional<std::string> content_type = std::string("application/json");
  std::map<std::string, std::string> params{};
  std::string query{};
};

// `handler` takes the request; bind the state (and a pool) into it.
template <class Handler>
api_http::ApiResponse call_route(const RouteCall& call, Handler&& handler) {
  net::Request http;
  http.method = call.method;
  http.body = call.body;
  if (call.content_type) http.headers.emplace("Content-Type", *call.content_type);
  api_http::ApiRequest request;
  request.http = &http;
  request.params = call.params;
  request.query = call.query;
  return std::forward<Handler>(handler)(request);
}

}  // namespace orv::testing
