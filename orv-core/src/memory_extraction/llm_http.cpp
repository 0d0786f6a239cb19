// The providers' HTTP exchange over libcurl.
#include "memory_extraction/llm_http.h"

#include <memory>

#include "memory_extraction/key_masking.h"
#include "net/curl_easy.h"

namespace orv::memory_extraction {
namespace {

// An empty search text would match at every position and never finish, hence the early return. The
// search resumes after the inserted text, so a replacement that contains the search text is not
// replaced again.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty() || from == to) return;
  for (auto pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

// A reply of any HTTP status counts as success here, redirects included since they are not
// followed; callers have to check the status themselves. Errors cover only setup and transfer
// failures.
Result<HttpReply> http_send(const HttpRequest& request) {
  net::curl_global_once();
  const net::CurlEasy easy(curl_easy_init());
  if (!easy) return fail("cannot create an HTTP client");
  CURL* h = easy.get();

  curl_slist* raw = nullptr;
  // On failure curl_slist_append returns null and leaves the old list intact, so raw keeps its
  // value and can still be freed.
  auto append = [&raw](const std::string& line) {
    curl_slist* next = curl_slist_append(raw, line.c_str());
    if (next) raw = next;
    return next != nullptr;
  };
  // An empty "Expect:" stops libcurl from adding its own "Expect: 100-continue", which can delay a
  // larger POST while it waits for an answer.
  bool built = append("Expect:");
  for (const auto& [name, value] : request.headers) {
    // A line break would smuggle another header in; the value itself is
    // never named, since it is a key more often than not.
    if ((name + value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      curl_slist_free_all(raw);
      return fail("HTTP header " + name + " holds a line break");
    }
    // libcurl drops a header written "Name:" with nothing after it; "Name;"
    // is its way of sending one with an empty value (an empty key, say).
    built = built && append(value.empty() ? name + ";" : name + ": " + value);
  }
  // From here the list is owned and freed on each return; before this point an early return must
  // free raw by hand. It has to outlive the transfer, as libcurl does not copy it.
  const net::CurlList headers(raw);
  if (!built) return fail("cannot build the HTTP request headers");

  char errbuf[CURL_ERROR_SIZE] = {};
  std::string body;
  bool ok = true;
  // After the first failed option the rest are skipped and ok stays false. Numbers need the exact
  // type libcurl reads, hence the L suffixes and casts.
  auto set = [&](CURLoption opt, auto value) {
    ok = ok && curl_easy_setopt(h, opt, value) == CURLE_OK;
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_WRITEFUNCTION, &net::curl_append_body);
  set(CURLOPT_WRITEDATA, &body);
  // Any method other than "POST" goes out as a GET without the body. The POST body is not copied
  // by libcurl, so the request must stay alive until the transfer ends; its explicit size lets it
  // hold zero bytes.
  if (request.method == "POST") {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, request.body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  if (!ok) return fail("cannot configure the HTTP client");

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    // The error buffer is more specific than the generic text but may stay empty. Either may quote
    // the full address, which is swapped for its display form.
    std::string message =
        errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    replace_all(message, request.url, address_for_display(request.url));
    return fail("error sending request for url (" + address_for_display(request.url) +
                "): " + message);
  }
  HttpReply reply;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(body);
  return reply;
}

}  // namespace orv::memory_extraction
