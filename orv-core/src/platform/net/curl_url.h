// URLs through libcurl's own parser, so that what a client checks about an
// address is what libcurl will send to.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::net {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// The parsed URL, or "invalid URL {text}: {libcurl's reason}".
Result<CurlUrl> parse_curl_url(std::string_view text);

// One part of a parsed URL (curl_url_get with `flags`); nothing when the URL
// has no such part.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0);

}  // namespace orv::net
