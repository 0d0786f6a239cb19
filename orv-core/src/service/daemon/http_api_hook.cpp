// The body of the daemon's HTTP API task, handed in by the program.
#include "daemon/http_api_hook.h"

#include <utility>

namespace orv::daemon {

namespace {
HttpApiBody& body_slot() {
  static HttpApiBody body;
  return body;
}
}  // namespace

void set_http_api_body(HttpApiBody body) { body_slot() = std::move(body); }
const HttpApiBody& http_api_body() { return body_slot(); }

}  // namespace orv::daemon
