// The bounded GET of server discovery; see http_fetch.h.
#include "server_discovery/http_fetch.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>

#include "net/http_client.h"
#include "net/curl_url.h"
#include "net/loopback.h"

namespace orv::server_discovery {
namespace {

using net::url_part;

// The standard reason phrases.
constexpr std::pair<long, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string status_text(long status) {
  for (const auto& [code, phrase] : kReasons) {
    if (code == status) return fmt::format("{} {}", status, phrase);
  }
  return fmt::format("{} <unknown status code>", status);
}

Status check_fetch_url(std::string_view url) {
  auto parsed = net::parse_curl_url(url);
  if (!parsed) return fail(parsed.error());
  const std::string scheme = url_part(parsed->get(), CURLUPART_SCHEME).value_or("");
  if (scheme == "https") return {};
  const std::string host = url_part(parsed->get(), CURLUPART_HOST).value_or("");
  if (scheme == "http" && net::is_loopback_host(host)) return {};
  return fail(fmt::format(
      "refusing to fetch {}: only https, or plain http to a loopback address, is allowed", url));
}

Status http_get_to(std::string_view url, const BodySink& sink, const FetchOptions& options) {
  if (auto ok = check_fetch_url(url); !ok) return ok;
  const std::string owned(url);
  Status sink_status{};
  net::HttpRequest request;
  request.url = owned;
  if (!options.accept.empty()) request.headers = {{"Accept", options.accept}};
  request.on_body = [&](std::string_view chunk, const net::HttpHead& head) {
    // The body of a refused status never reaches the sink.
    if (head.status < 200 || head.status > 299) return false;
    sink_status = sink(chunk);
    return sink_status.has_value();
  };
  const std::chrono::milliseconds limit(options.timeout_ms);
  net::HttpPolicy policy;
  policy.total_timeout = limit;
  policy.connect_timeout = limit;
  policy.proxy = net::HttpPolicy::Proxy::None;
  policy.max_body_bytes = options.max_body_bytes;
  const net::HttpResponse got = net::http_send(request, policy);
  const long status = got.status();
  if (!sink_status) return sink_status;
  // A refused status wins over the aborted body: the status is what went wrong.
  if (status != 0 && (status < 200 || status > 299)) {
    return fail(Error(fmt::format("HTTP status {} from {}", status_text(status), owned),
                      static_cast<int>(status)));
  }
  if (got.failure == net::HttpFailure::TooLarge) {
    return fail(
        fmt::format("the answer from {} is larger than {} bytes", owned, options.max_body_bytes));
  }
  if (got.failure == net::HttpFailure::Setup) return fail("could not create an HTTP client");
  if (!got.ok()) return fail(fmt::format("GET {} failed: {}", owned, got.message));
  return {};
}

Result<std::string> http_get(std::string_view url, const FetchOptions& options) {
  std::string body;
  const BodySink sink = [&body](std::string_view chunk) -> Status {
    body.append(chunk);
    return {};
  };
  if (auto ok = http_get_to(url, sink, options); !ok) return std::unexpected(ok.error());
  return body;
}

}  // namespace orv::server_discovery
