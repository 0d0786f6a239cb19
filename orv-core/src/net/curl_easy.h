// What every libcurl client of the process starts from: the one global
// initialisation, owning handles for an easy handle and a header list, and
// the write callback that appends the body to a std::string.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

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

// CURLOPT_WRITEFUNCTION with a std::string* as CURLOPT_WRITEDATA.
inline std::size_t curl_append_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace orv::net
