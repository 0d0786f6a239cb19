// The webhook kind: one HTTP request the payload describes (url, method,
// headers, body). Only the answer's status and body length are kept; no
// redirect is followed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::scheduler {

struct WebhookRequest {
  std::string url;
  std::string method = "GET";  // upper-cased as written
  std::optional<std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;  // sorted by name
};
WebhookRequest read_webhook_payload(std::string_view payload);

// The method sent: PUT, POST, PATCH and DELETE as such, GET for any other.
std::string sent_method(std::string_view method);

// The payload for the debug line, every header value shown as "***".
std::string masked_webhook_payload(std::string_view payload);

}  // namespace orv::scheduler
