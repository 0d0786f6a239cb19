// The one HTTP client over libcurl (loaded on first use); see http_client.h.
#include "net/http_client.h"

#include <cstdlib>

#include <fmt/format.h>

#include "util/json_instances.h"
#include "util/text.h"

namespace orv::net {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// What libcurl's callbacks of one exchange share.
struct Exchange {
  const HttpRequest* request = nullptr;
  const HttpPolicy* policy = nullptr;
  HttpResponse* response = nullptr;
  std::size_t received = 0;
  bool too_large = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  HttpHead& head = ex.response->head;
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    // The blank line after a final (not 1xx) status ends its headers.
    if (head.status >= 200 && ex.request->on_head) ex.request->on_head(head);
    return size * count;
  }
  if (line.starts_with("HTTP/")) {
    head.headers.clear();
    const auto sp = line.find(' ');
    head.status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (ex.policy->max_body_bytes && n > *ex.policy->max_body_bytes - ex.received) {
    ex.too_large = true;
    return 0;  // ends the transfer with a write error
  }
  ex.received += n;
  if (ex.request->on_body) return ex.request->on_body(std::string_view(data, n), ex.response->head) ? n : 0;
  ex.response->body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto& ex = *static_cast<Exchange*>(user);
  return ex.request->on_progress(static_cast<std::int64_t>(total), static_cast<std::int64_t>(now)) ? 0 : 1;
}

// The connected peer, before the request goes out: loopback_peer_only's
// rule, then the policy's own check.
int check_peer(void* user, char* primary_ip, char*, int primary_port, int) {
  const auto& policy = *static_cast<Exchange*>(user)->policy;
  const std::string_view ip = primary_ip ? primary_ip : "";
  if (policy.loopback_peer_only) {
    const bool loopback = ip.starts_with("127.") || ip == "::1" || ip.starts_with("::ffff:127.");
    if (!loopback) return CURL_PREREQFUNC_ABORT;
  }
  if (policy.peer_check && !policy.peer_check(ip, primary_port)) return CURL_PREREQFUNC_ABORT;
  return CURL_PREREQFUNC_OK;
}

HttpFailure failure_of(CURLcode code) {
  switch (code) {
    case CURLE_OK: return HttpFailure::None;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpFailure::NotSent;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_TOO_MANY_REDIRECTS: return HttpFailure::BadRequest;
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::TimedOut;
    case CURLE_FILESIZE_EXCEEDED: return HttpFailure::TooLarge;
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK: return HttpFailure::Stopped;
    default: return HttpFailure::Other;
  }
}

// Runs the transfer on the interrupt's multi handle, so that triggering it
// wakes the wait.
CURLcode perform_interruptible(const CurlApi& curl, CURL* h, HttpInterrupt& interrupt, CURLM* multi) {
  if (curl.multi_add_handle(multi, h) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  bool done = false;
  while (!done && !interrupt.triggered()) {
    int running = 0;
    if (curl.multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* m = curl.multi_info_read(multi, &queued)) {
      if (m->msg == CURLMSG_DONE) {
        result = m->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    curl.multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  curl.multi_remove_handle(multi, h);
  return result;
}

}  // namespace

Result<CurlList> http_header_list(const HttpHeaders& headers) {
  const auto& curl = curl_api();
  if (!curl) return fail(curl.error());
  curl_slist* raw = nullptr;
  for (const auto& [name, value] : headers) {
    const auto bad = [](std::string_view s) {
      return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != std::string_view::npos;
    };
    if (name.empty() || bad(name) || bad(value) || name.find(':') != std::string::npos) {
      curl->slist_free_all(raw);
      return fail(fmt::format("invalid request header {}", nlohmann::json(name).dump()));
    }
    // libcurl drops a header written "Name:" with nothing after it; "Name;"
    // is its way of sending one with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl->slist_append(raw, line.c_str());
    if (next == nullptr) {
      curl->slist_free_all(raw);
      return fail("out of memory building the request headers");
    }
    raw = next;
  }
  return CurlList(raw);
}

std::optional<std::string> HttpHead::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (util::ascii_iequals(n, name)) return v;
  return std::nullopt;
}

// A multi handle or an easy handle exists only once libcurl is loaded.
HttpInterrupt::HttpInterrupt() {
  if (const auto& curl = curl_api()) multi_ = curl->multi_init();
}

HttpInterrupt::~HttpInterrupt() {
  if (multi_) curl_api()->multi_cleanup(multi_);
}

void HttpInterrupt::trigger() {
  triggered_.store(true);
  if (multi_) curl_api()->multi_wakeup(multi_);
}

HttpClient::HttpClient() {
  if (const auto& curl = curl_api()) handle_.reset(curl->easy_init());
}

HttpResponse HttpClient::send(const HttpRequest& request, const HttpPolicy& policy) {
  HttpResponse response;
  auto failed = [&response](HttpFailure why, std::string text) {
    response.failure = why;
    response.reason = text;
    response.message = std::move(text);
    return std::move(response);
  };
  if (!handle_) {
    const auto& loaded = curl_api();
    return failed(HttpFailure::Setup, loaded ? "cannot create an HTTP client" : loaded.error().message());
  }
  const CurlApi& curl = *curl_api();
  auto list = http_header_list(request.headers);
  if (!list) return failed(HttpFailure::Setup, list.error().message());
  // "Name:" with nothing after it is libcurl's way to send no such field.
  std::vector<const char*> withheld;
  if (request.no_expect_continue) withheld.push_back("Expect:");
  if (request.only_given_headers) {
    const auto given = [&request](std::string_view name) {
      for (const auto& field : request.headers)
        if (util::ascii_iequals(field.first, name)) return true;
      return false;
    };
    if (!given("Accept")) withheld.push_back("Accept:");
    if (!given("Content-Type")) withheld.push_back("Content-Type:");
  }
  for (const char* line : withheld) {
    curl_slist* longer = curl.slist_append(list->get(), line);
    if (!longer) return failed(HttpFailure::Setup, "out of memory building the request headers");
    (void)list->release();
    list->reset(longer);
  }

  CURL* h = handle_.get();
  // A reset keeps the handle's open connections for the next request.
  curl.easy_reset(h);
  Exchange ex{.request = &request, .policy = &policy, .response = &response};
  char errbuf[CURL_ERROR_SIZE] = {0};
  bool ok = true;
  auto set = [&](CURLoption opt, auto value) { ok = ok && curl.easy_setopt(h, opt, value) == CURLE_OK; };
  if (request.parsed_url) set(CURLOPT_CURLU, request.parsed_url);
  else set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  set(CURLOPT_NOSIGNAL, 1L);
  if (policy.max_redirects > 0) {
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, policy.max_redirects);
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  } else {
    set(CURLOPT_FOLLOWLOCATION, 0L);
  }
  switch (policy.proxy) {
    case HttpPolicy::Proxy::Environment: break;
    case HttpPolicy::Proxy::EnvironmentExceptLoopback: set(CURLOPT_NOPROXY, "localhost,127.0.0.1,::1"); break;
    case HttpPolicy::Proxy::None: set(CURLOPT_NOPROXY, "*"); break;
  }
  if (policy.total_timeout.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(policy.total_timeout.count()));
  if (policy.connect_timeout.count() > 0)
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(policy.connect_timeout.count()));
  if (policy.stall_limit.count() > 0) {
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(policy.stall_limit.count()));
  }
  if (policy.http1_only) set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (policy.loopback_peer_only || policy.peer_check) {
    set(CURLOPT_PREREQFUNCTION, &check_peer);
    set(CURLOPT_PREREQDATA, &ex);
  }
  if (policy.fail_on_error_status) set(CURLOPT_FAILONERROR, 1L);
  if (policy.max_body_bytes)
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*policy.max_body_bytes));
  if (!policy.user_agent.empty()) set(CURLOPT_USERAGENT, policy.user_agent.c_str());

  if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method == "POST" || !request.body.empty()) {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDS, request.body.data());
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  set(CURLOPT_HTTPHEADER, list->get());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &ex);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &ex);
  if (request.on_progress) {
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, &ex);
  }
  if (!ok) {
    curl.easy_reset(h);
    return failed(HttpFailure::Setup, "cannot configure the HTTP client");
  }

  CURLcode code = CURLE_OK;
  if (request.interrupt) {
    code = request.interrupt->usable() ? perform_interruptible(curl, h, *request.interrupt, request.interrupt->multi_)
                                       : CURLE_FAILED_INIT;
  } else {
    code = curl.easy_perform(h);
  }
  const std::string detail = errbuf;
  // The header list and the error buffer die with this call.
  curl.easy_reset(h);
  response.reason = curl.easy_strerror(code);
  if (code == CURLE_OK) return response;
  response.failure = ex.too_large ? HttpFailure::TooLarge : failure_of(code);
  response.message = detail.empty() ? response.reason : detail;
  return response;
}

HttpResponse http_send(const HttpRequest& request, const HttpPolicy& policy) {
  HttpClient client;
  return client.send(request, policy);
}

}  // namespace orv::net
