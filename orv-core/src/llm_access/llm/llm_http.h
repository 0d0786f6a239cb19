// One HTTP exchange of an LLM provider through libcurl: TLS verified, no
// redirect followed (it would carry the key headers to another host), no
// proxy from the environment for loopback, client tracing off, one overall
// time limit. Each call uses its own handle, so any thread may call it.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace orv::llm {

struct HttpRequest {
  std::string method = "POST";  // "POST" or "GET"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with POST only
  std::chrono::milliseconds timeout{60000};
};

struct HttpReply {
  long status = 0;
  std::string body;
};

// The reply whatever its status, or the client's own error text for a
// transport failure (connection, TLS, time-out, a cut reply). The error
// never holds a header value, nor the user information of the address.
Result<HttpReply> http_send(const HttpRequest& request);

}  // namespace orv::llm
