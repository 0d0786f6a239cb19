// What every libcurl user of the process starts from: the one global
// initialisation and owning handles for an easy handle and a header list.
// Requests go through net/http_client.h.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace orv::net {

// curl_global_init once per process, on first use.
inline void curl_global_once() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

}  // namespace orv::net
