// Owning handles for a libcurl easy handle and a header list, released
// through the loaded library (net/curl_loader.h). Requests go through
// net/http_client.h.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "net/curl_loader.h"

namespace orv::net {

// A handle exists only once libcurl is loaded, so the table is there to
// release it.
struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_api()->easy_cleanup(h); }
};
struct CurlListDeleter {
  void operator()(curl_slist* l) const { curl_api()->slist_free_all(l); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

}  // namespace orv::net
