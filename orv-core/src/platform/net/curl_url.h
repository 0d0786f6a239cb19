// URLs through libcurl's own parser, so that what a client checks about an
// address is what libcurl will send to.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/curl_loader.h"
#include "util/error.h"

namespace orv::net {

// A parsed URL exists only once libcurl is loaded.
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_api()->url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// The parsed URL, or "invalid URL {text}: {libcurl's reason}" (or the
// reason libcurl could not be loaded).
Result<CurlUrl> parse_curl_url(std::string_view text);

// One part of a parsed URL (curl_url_get with `flags`); nothing when the URL
// has no such part.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0);

// Removes one part (the user, the fragment, ...) from a parsed URL.
void drop_url_part(CURLU* url, CURLUPart part);

}  // namespace orv::net
