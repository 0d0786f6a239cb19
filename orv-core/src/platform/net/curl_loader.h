// libcurl, opened with dlopen on first use instead of linked. Linked, the
// library and the dozen it needs in turn (TLS, HTTP/2, IDN, LDAP, ...) are
// mapped and relocated before main on every start of the program, although
// most commands send no request. Every libcurl call of the process goes
// through this table; <curl/curl.h> still gives the types and constants.
#pragma once

#include <curl/curl.h>

#include "util/error.h"

namespace orv::net {

// The functions of libcurl the process uses, bound from the library.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_strerror) url_strerror = nullptr;
  decltype(&curl_free) free = nullptr;
};

// libcurl ("libcurl.so.4"), opened and globally initialised once per
// process on the first call from any thread, and never closed. When the
// library or one of the functions is missing, this and every later call
// fail with "libcurl could not be loaded: <the loader's reason>".
const Result<CurlApi>& curl_api();

// Opens the library `soname` and binds the table, with the failure above;
// no initialisation. curl_api() does this once.
Result<CurlApi> load_curl(const char* soname);

}  // namespace orv::net
