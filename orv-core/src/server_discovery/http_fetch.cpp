// The bounded GET of server discovery; see http_fetch.h.
#include "server_discovery/http_fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>

#include "net/curl_easy.h"
#include "net/curl_url.h"

namespace orv::server_discovery {
namespace {

using net::url_part;

// Judges the text alone, with no name lookup: a name other than "localhost" is refused even if it
// would resolve to this machine. Taken by value because the brackets may be cut off.
bool is_loopback_host(std::string host) {
  if (host == "localhost") return true;
  // A URL writes an IPv6 host as [::1], but inet_pton accepts only the part inside the brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Shared by http_get_to and on_body during one transfer. libcurl learns only that the callback
// refused data, so the reason is kept here for http_get_to to read afterwards.
struct Transfer {
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  std::size_t limit = 0;
  std::size_t received = 0;
  bool too_large = false;
  Status sink_status{};
};

// Returning a count other than n makes libcurl abort the transfer, which is how each refusal below
// stops the download.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The body of a refused status never reaches the sink.
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return 0;
  // received never exceeds limit, so the subtraction cannot wrap, as adding n to received could.
  // With limit 100 and 90 received, 10 more bytes pass and 11 are refused whole.
  if (n > t->limit - t->received) {
    t->too_large = true;
    return 0;
  }
  t->received += n;
  if (auto s = (*t->sink)(std::string_view(data, n)); !s) {
    t->sink_status = std::move(s);
    return 0;
  }
  return n;
}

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

// The number is kept in both forms: 404 gives "404 Not Found", and 299, which is not in the table,
// gives "299 <unknown status code>".
std::string status_text(long status) {
  for (const auto& [code, phrase] : kReasons) {
    if (code == status) return fmt::format("{} {}", status, phrase);
  }
  return fmt::format("{} <unknown status code>", status);
}

Status check_fetch_url(std::string_view url) {
  auto parsed = net::parse_curl_url(url);
  if (!parsed) return fail(parsed.error());
  // A missing scheme or host becomes empty text, which matches neither rule below and so ends in
  // the refusal.
  const std::string scheme = url_part(parsed->get(), CURLUPART_SCHEME).value_or("");
  if (scheme == "https") return {};
  const std::string host = url_part(parsed->get(), CURLUPART_HOST).value_or("");
  if (scheme == "http" && is_loopback_host(host)) return {};
  return fail(fmt::format(
      "refusing to fetch {}: only https, or plain http to a loopback address, is allowed", url));
}

// Checks the address, sets up one blocking transfer and then sorts out its result. The sink may
// already have received part of the body when an error is returned.
Status http_get_to(std::string_view url, const BodySink& sink, const FetchOptions& options) {
  if (auto ok = check_fetch_url(url); !ok) return ok;
  net::CurlEasy easy(curl_easy_init());
  if (!easy) return fail("could not create an HTTP client");
  // libcurl needs a terminated string, which a string_view does not promise.
  const std::string owned(url);
  Transfer transfer{.handle = easy.get(), .sink = &sink, .limit = options.max_body_bytes};
  // Starts empty, so that a first byte other than zero later shows that libcurl wrote a message.
  char error_buffer[CURL_ERROR_SIZE] = {0};

  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, owned.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.timeout_ms);
  // An empty proxy overrides the *_proxy variables of the environment.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  // A redirect would lead to an address check_fetch_url has not seen. It is reported as a refused
  // status instead.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Stops early when the server announces a length over the limit. on_body counts the bytes that
  // really arrive, which also covers answers with no announced length.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // Declared outside the block because libcurl does not copy the list: it must live until the
  // transfer is over. The header text itself is copied by curl_slist_append.
  net::CurlList headers;
  if (!options.accept.empty()) {
    const std::string line = "Accept: " + options.accept;
    headers.reset(curl_slist_append(nullptr, line.c_str()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  }

  const CURLcode rc = curl_easy_perform(h);
  // Stays 0 when no response arrived, and the status test below then leaves the error to rc.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Comes before the rc test, where the sink's own error would show up only as a general write
  // failure.
  if (!transfer.sink_status) return transfer.sink_status;
  // A refused status wins over the aborted body: the status is what went wrong.
  if (status != 0 && (status < 200 || status > 299)) {
    return fail(Error(fmt::format("HTTP status {} from {}", status_text(status), owned),
                      static_cast<int>(status)));
  }
  if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return fail(
        fmt::format("the answer from {} is larger than {} bytes", owned, options.max_body_bytes));
  }
  if (rc != CURLE_OK) {
    const std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    return fail(fmt::format("GET {} failed: {}", owned, detail));
  }
  return {};
}

// Collects the chunks in memory, up to options.max_body_bytes. On failure the partial body is
// dropped and only the error is returned.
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
