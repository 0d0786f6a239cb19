// The bounded GET of server discovery; see http_fetch.h.
#include "server_discovery/http_fetch.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>

#include "net/http_client.h"
#include "net/http_status.h"
#include "net/curl_url.h"
#include "net/loopback.h"

namespace orv::server_discovery {
namespace {

using net::url_part;

}  // namespace

std::string status_text(long status) {
  const std::string_view phrase = net::reason_phrase(status);
  if (!phrase.empty()) return fmt::format("{} {}", status, phrase);
  return fmt::format("{} <unknown status code>", status);
}

// Judges the parsed scheme and host, not the raw text, so a loopback name elsewhere in the address
// does not count. A part that cannot be read becomes an empty string and is refused; an address
// that does not parse returns the parser's own error.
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

// The checks after the transfer run from the most specific cause to the most general, because one
// stop can also show up as a general failure of the request. Changing their order changes which
// error the caller sees.
Status http_get_to(std::string_view url, const BodySink& sink, const FetchOptions& options) {
  if (auto ok = check_fetch_url(url); !ok) return ok;
  const std::string owned(url);
  // The body callback can answer only true or false, so the sink's error is kept here until the
  // transfer has ended.
  Status sink_status{};
  net::HttpRequest request;
  request.url = owned;
  if (!options.accept.empty()) request.headers = {{"Accept", options.accept}};
  // Captures locals by reference, which works because http_send returns its finished response
  // before they go out of scope.
  request.on_body = [&](std::string_view chunk, const net::HttpHead& head) {
    // The body of a refused status never reaches the sink.
    if (head.status < 200 || head.status > 299) return false;
    sink_status = sink(chunk);
    return sink_status.has_value();
  };
  const std::chrono::milliseconds limit(options.timeout_ms);
  net::HttpPolicy policy;
  policy.total_timeout = limit;
  // Connecting may use up the whole time limit but gets no extra time on top of it.
  policy.connect_timeout = limit;
  policy.proxy = net::HttpPolicy::Proxy::None;
  policy.max_body_bytes = options.max_body_bytes;
  const net::HttpResponse got = net::http_send(request, policy);
  const long status = got.status();
  // Comes first because a sink that refuses a chunk aborts the transfer, and its own error
  // explains that better. The sink is called for 2xx answers only, so this cannot hide a refused
  // status.
  if (!sink_status) return sink_status;
  // A refused status wins over the aborted body: the status is what went wrong.
  if (status != 0 && (status < 200 || status > 299)) {
    // The status is also passed as the error's code, so callers can tell a 404 from a 503 without
    // reading the message. A status of 0 skips this branch and is left to the checks below.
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

// Gathers the chunks in memory, up to options.max_body_bytes. On failure the partial body is
// dropped and the error alone is returned.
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
