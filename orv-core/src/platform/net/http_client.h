// The one HTTP client of the process, libcurl behind it (opened on the first
// request, net/curl_loader.h). A caller states how
// its requests may behave (an HttpPolicy: time limits, redirects, proxies, a
// body cap, ...) and what to send (an HttpRequest); the client applies both
// the same way for everyone. http and https only; TLS certificates and host
// names are always verified; no credentials are read from a netrc file.
//
// An HttpClient keeps one libcurl handle, so its requests reuse connections;
// it is not synchronised (one thread at a time). http_send is the one-shot
// form, safe on any thread.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/curl_easy.h"
#include "util/error.h"

namespace orv::net {

// Header fields as name and value, in order.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The header list as libcurl takes it. A field with an empty value is sent
// empty ("Name;" in libcurl's terms). Fails with "invalid request header
// \"<name>\"" on an empty name, a name holding ':', or a line break or NUL
// in either part (it would smuggle another header in).
Result<CurlList> http_header_list(const HttpHeaders& headers);

struct HttpPolicy {
  enum class Proxy {
    Environment,                // the *_proxy variables of the environment apply
    EnvironmentExceptLoopback,  // ... except for localhost, 127.0.0.1 and ::1
    None,                       // never through a proxy
  };
  // The whole exchange; zero for no limit.
  std::chrono::milliseconds total_timeout{0};
  // Opening the connection; zero for libcurl's own.
  std::chrono::milliseconds connect_timeout{0};
  // A transfer below 1 byte/s for this long fails as timed out; zero for no
  // stall limit.
  std::chrono::seconds stall_limit{0};
  // Redirects followed, to http or https only; zero follows none (a 3xx is
  // then the answer).
  long max_redirects = 0;
  Proxy proxy = Proxy::Environment;
  // HTTP/1.1 only, no upgrade to HTTP/2.
  bool http1_only = false;
  // The request is sent only once the connection reached a loopback
  // address, whatever a resolver made of the host name.
  bool loopback_peer_only = false;
  // Asked once the connection is open, before anything is sent, with the
  // address (text form, no brackets) and port it reached; false refuses it
  // and the request fails as Stopped. Checked besides loopback_peer_only.
  std::function<bool(std::string_view ip, long port)> peer_check;
  // A status of 400 or more fails the request with libcurl's text for it.
  bool fail_on_error_status = false;
  // Largest body taken, in bytes; past it the request fails as TooLarge.
  std::optional<std::size_t> max_body_bytes;
  // Sent as the User-Agent; none when empty.
  std::string user_agent;
};

// A response's status and headers. `headers` are those of the latest
// response of the exchange (a 1xx or a followed redirect starts anew).
struct HttpHead {
  long status = 0;  // 0 until a status line arrived
  HttpHeaders headers;
  // The value of the first field named `name` (compared without case).
  std::optional<std::string> header(std::string_view name) const;
};

// Set from any thread, it ends a transfer at once that runs with it (even
// one that waits on the network). Its requests run on a libcurl multi
// handle so that the wait can be woken.
class HttpInterrupt {
 public:
  HttpInterrupt();
  ~HttpInterrupt();
  HttpInterrupt(const HttpInterrupt&) = delete;
  HttpInterrupt& operator=(const HttpInterrupt&) = delete;

  // False when libcurl could not give a multi handle; requests then fail.
  bool usable() const { return multi_ != nullptr; }
  void trigger();
  bool triggered() const { return triggered_.load(); }

 private:
  friend class HttpClient;
  CURLM* multi_ = nullptr;
  std::atomic<bool> triggered_{false};
};

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST" or any other verb
  std::string url;
  // When set, the URL as already parsed (what was checked is what is sent);
  // `url` is then only for messages.
  CURLU* parsed_url = nullptr;
  HttpHeaders headers;
  // Sent as the body of a POST (any verb but GET sends it when not empty).
  std::string body;
  // No "Expect: 100-continue" wait before a large body.
  bool no_expect_continue = false;
  // Send only the fields in `headers` besides what the exchange itself
  // needs (Host, Content-Length, the policy's User-Agent): libcurl's own
  // "Accept: */*" and, with a body, its form Content-Type are left out
  // unless `headers` names them.
  bool only_given_headers = false;

  // Each chunk of the body as it arrives, with the head it belongs to;
  // false stops the transfer (the outcome is then Stopped). When set, the
  // body is not kept in the response.
  std::function<bool(std::string_view chunk, const HttpHead& head)> on_body;
  // Called when the headers of a final (not 1xx) response have all arrived,
  // a followed redirect's included.
  std::function<void(const HttpHead& head)> on_head;
  // Now and then while the transfer runs (bytes expected, 0 when unknown,
  // and received so far); false stops the transfer.
  std::function<bool(std::int64_t total, std::int64_t now)> on_progress;
  // When set, triggering it stops the transfer (Stopped).
  HttpInterrupt* interrupt = nullptr;
};

enum class HttpFailure {
  None,
  Setup,       // the request could not be built (a header it refuses, no memory)
  BadRequest,  // a malformed URL, an unsupported scheme, too many redirects
  NotSent,     // no connection: the request cannot have reached the server
  TimedOut,    // a time limit or the stall limit
  TooLarge,    // the body passed max_body_bytes
  Stopped,     // a callback or the interrupt ended the transfer
  Other,       // any other transport error (TLS, a cut answer, ...)
};

struct HttpResponse {
  HttpHead head;
  std::string body;  // unless the request streamed it
  HttpFailure failure = HttpFailure::None;
  // libcurl's detailed text of a failure when it gave one, else `reason`.
  std::string message;
  // libcurl's short text of the outcome's code ("No error" on success).
  std::string reason;

  bool ok() const { return failure == HttpFailure::None; }
  long status() const { return head.status; }
};

class HttpClient {
 public:
  HttpClient();
  // False when libcurl could not be loaded or give a handle; requests then
  // fail (Setup, with the loader's message when the library is missing).
  bool usable() const { return handle_ != nullptr; }
  HttpResponse send(const HttpRequest& request, const HttpPolicy& policy);

 private:
  CurlEasy handle_;
};

// One request on a handle of its own.
HttpResponse http_send(const HttpRequest& request, const HttpPolicy& policy);

}  // namespace orv::net
