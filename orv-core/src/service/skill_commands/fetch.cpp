/*
 * Downloads text over HTTP and follows redirects itself, so that every address is checked before
 * it is asked. fetch_text parses the address and then loops: check the target, send one request
 * with the time that is left, and either move on to the redirect's target or finish. The parsed
 * handle that passed the check is the one given to the request. A successful body is converted to
 * UTF-8 by the charset in its content type, and check_fetch_address offers the same address check
 * without a download.
 */
#include "skill_commands/fetch.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "net/curl_loader.h"
#include "net/curl_url.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "net/loopback.h"
#include "util/text.h"

namespace orv::skill_commands {
namespace {

using Clock = std::chrono::steady_clock;

// Counts redirects, not requests: five redirects allow six requests in all.
constexpr int kMaxRedirects = 5;
constexpr std::size_t kMaxBodyBytes = std::size_t{16} << 20;
constexpr std::chrono::seconds kRequestLimit{30};

Error only_https(std::string_view url) {
  return Error(fmt::format("only https addresses are fetched: {}", url));
}

// The scheme (lower case) and host of a parsed address.
struct Target {
  std::string scheme;
  std::string host;
};

// A scheme that cannot be read becomes an empty string, which check_target refuses.
Target target_of(CURLU* url) {
  return {util::ascii_lower(net::url_part(url, CURLUPART_SCHEME).value_or("")),
          net::url_part(url, CURLUPART_HOST).value_or("")};
}

// Null when a parsed address may be asked; `shown` names it in the refusal.
Status check_target(CURLU* url, std::string_view shown) {
  const Target t = target_of(url);
  if (t.scheme == "https") return {};
  if (t.scheme == "http" && !t.host.empty() && net::is_loopback_host(t.host)) return {};
  return fail(only_https(shown));
}

// Parsed with any scheme, so that the refusal, not the parser, names a
// scheme libcurl does not speak.
Result<net::CurlUrl> parse_any(std::string_view text) {
  const auto& curl = net::curl_api();
  if (!curl) return fail(curl.error());
  net::CurlUrl url(curl->url());
  if (!url) return fail("out of memory parsing a URL");
  // libcurl expects a null-terminated string, which a string_view does not promise, hence the
  // copy.
  const std::string owned(text);
  if (curl->url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return fail(only_https(text));
  return url;
}

// The redirect target `location` resolved against the address `from`.
Result<net::CurlUrl> resolve(CURLU* from, std::string_view location) {
  const auto whole = net::url_part(from, CURLUPART_URL);
  if (!whole) return fail("cannot read the address back");
  auto next = parse_any(*whole);
  if (!next) return next;
  const std::string owned(location);
  const auto& curl = net::curl_api();
  if (curl->url_set(next->get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return fail(only_https(location));
  return next;
}

// Other 3xx codes, such as 304, are not followed and end as a failure status in fetch_text.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The charset parameter of a content type, lower-cased; empty when none.
std::string charset_of(std::string_view content_type) {
  const std::string lower = util::ascii_lower(content_type);
  const auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  // Skips the 8 characters of "charset=". For `text/html; charset="UTF-8"; x=1` the value is cut
  // at the next semicolon, trimmed and unquoted, which leaves utf-8.
  std::string_view value = std::string_view(lower).substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = util::trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// The body as UTF-8 text: single-byte Latin charsets mapped byte by byte,
// everything else read as UTF-8 with ill-formed bytes replaced.
std::string decode_body(std::string_view body, std::string_view charset) {
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1" || charset == "iso8859-1" ||
      charset == "windows-1252") {
    std::string out;
    out.reserve(body.size());
    // The cast keeps bytes above 127 positive: 0xE9 becomes code point 233, not a negative number.
    // Such a byte takes two bytes in UTF-8, so the text can outgrow the space reserved above.
    for (const char ch : body) util::append_utf8(static_cast<unsigned char>(ch), out);
    return out;
  }
  return util::to_valid_utf8(body);
}

Error http_error(std::string_view cause) { return Error(fmt::format("HTTP error: {}", cause)); }

}  // namespace

Status check_fetch_address(std::string_view url) {
  auto parsed = parse_any(url);
  if (!parsed) return fail(parsed.error());
  return check_target(parsed->get(), url);
}

Result<std::string> fetch_text(std::string_view url) {
  auto first = parse_any(url);
  if (!first) return fail(http_error(first.error().message()));
  net::CurlUrl hop = std::move(*first);
  std::string shown(url);
  // Set once before the loop, so redirects share the 30 seconds instead of each starting a new
  // limit.
  const auto deadline = Clock::now() + kRequestLimit;
  for (int redirects = 0;; ++redirects) {
    // Being at the top of the loop, this check covers the first address and every redirect target
    // before a request goes out.
    if (auto ok = check_target(hop.get(), shown); !ok) return fail(http_error(ok.error().message()));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail(http_error("timed out after 30 seconds"));

    net::HttpPolicy policy;
    policy.total_timeout = left;
    // Redirects must come back to this loop; if they were followed inside the request, their
    // targets would miss check_target.
    policy.max_redirects = 0;
    policy.proxy = net::HttpPolicy::Proxy::EnvironmentExceptLoopback;
    policy.max_body_bytes = kMaxBodyBytes;
    // Plain http is let through for loopback only: the connection must reach
    // loopback too, whatever the host name resolved to.
    policy.loopback_peer_only = target_of(hop.get()).scheme == "http";
    net::HttpRequest request;
    request.url = shown;
    // `hop` owns this handle and has to stay alive until http_send returns.
    request.parsed_url = hop.get();
    const net::HttpResponse response = net::http_send(request, policy);
    if (response.failure == net::HttpFailure::TooLarge)
      return fail("read body failed: answer larger than 16 MiB");
    if (!response.ok()) {
      // A status other than 0 means the answer had already begun, so the failure is one of reading
      // the body. Without a status, or when the transfer was stopped, it is reported as an HTTP
      // error.
      if (response.status() != 0 && response.failure != net::HttpFailure::Stopped)
        return fail(fmt::format("read body failed: {}", response.message));
      return fail(http_error(response.message));
    }

    const long status = response.status();
    if (is_redirect(status)) {
      // A redirect with a missing or empty Location falls through to the status check below and is
      // reported as, for example, HTTP 302.
      if (const auto location = response.head.header("Location"); location && !location->empty()) {
        // The count starts at 0, so at 5 five redirects have been followed and this would be the
        // sixth.
        if (redirects == kMaxRedirects) return fail(http_error(fmt::format("more than {} redirects", kMaxRedirects)));
        auto next = resolve(hop.get(), *location);
        if (!next) return fail(http_error(next.error().message()));
        // Read from `next` before the handle is moved away. Later messages then name the hop that
        // failed, not the address first asked for.
        shown = net::url_part(next->get(), CURLUPART_URL).value_or(*location);
        hop = std::move(*next);
        continue;
      }
    }
    if (status < 200 || status > 299) return fail(fmt::format("HTTP {} for {}", net::status_text(status), shown));
    return decode_body(response.body, charset_of(response.head.header("Content-Type").value_or("")));
  }
}

}  // namespace orv::skill_commands
