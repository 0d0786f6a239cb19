// Opening libcurl and binding its functions; see curl_loader.h.
#include "net/curl_loader.h"

#include <dlfcn.h>

#include <string>

namespace orv::net {
namespace {

// Opens libcurl at run time and collects its functions in a CurlApi table. load_curl resolves each
// name through bind and succeeds only with a complete table, so callers need not test single
// entries. curl_api does this once for the process and hands out the shared result.
constexpr std::string_view kLoadFailed = "libcurl could not be loaded: ";

// F is deduced from the table's field, so the address from dlsym is cast to the type declared
// there.
template <class F>
bool bind(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(::dlsym(lib, name));
  return f != nullptr;
}

}  // namespace

Result<CurlApi> load_curl(const char* soname) {
  // RTLD_LOCAL: the library's symbols (and those of the TLS library it
  // brings) reach only this table, never the program's own copies.
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    return fail(std::string(kLoadFailed) + (why ? why : soname));
  }
  CurlApi api;
  const char* missing = nullptr;
  const auto need = [&](const char* name, auto& f) {
    // The first missing name is kept for the message, and later lookups are skipped.
    if (missing == nullptr && !bind(lib, name, f)) missing = name;
  };
  need("curl_global_init", api.global_init);
  need("curl_easy_init", api.easy_init);
  need("curl_easy_cleanup", api.easy_cleanup);
  need("curl_easy_reset", api.easy_reset);
  need("curl_easy_setopt", api.easy_setopt);
  need("curl_easy_perform", api.easy_perform);
  need("curl_easy_strerror", api.easy_strerror);
  need("curl_slist_append", api.slist_append);
  need("curl_slist_free_all", api.slist_free_all);
  need("curl_multi_init", api.multi_init);
  need("curl_multi_cleanup", api.multi_cleanup);
  need("curl_multi_add_handle", api.multi_add_handle);
  need("curl_multi_remove_handle", api.multi_remove_handle);
  need("curl_multi_perform", api.multi_perform);
  need("curl_multi_info_read", api.multi_info_read);
  need("curl_multi_poll", api.multi_poll);
  need("curl_multi_wakeup", api.multi_wakeup);
  need("curl_url", api.url);
  need("curl_url_cleanup", api.url_cleanup);
  need("curl_url_set", api.url_set);
  need("curl_url_get", api.url_get);
  need("curl_url_strerror", api.url_strerror);
  need("curl_free", api.free);
  if (missing != nullptr) {
    ::dlclose(lib);
    return fail(std::string(kLoadFailed) + soname + " has no " + missing);
  }
  // On success the library stays open, since the table's pointers lead into it.
  return api;
}

const Result<CurlApi>& curl_api() {
  // A function-local static is initialised once, even when several threads arrive together. A
  // failed load is kept as well, so later calls get the same error without a new attempt.
  static const Result<CurlApi> loaded = [] {
    Result<CurlApi> api = load_curl("libcurl.so.4");
    // Unchecked: where it fails, curl_easy_init initialises libcurl itself.
    if (api) (void)api->global_init(CURL_GLOBAL_DEFAULT);
    return api;
  }();
  return loaded;
}

}  // namespace orv::net
