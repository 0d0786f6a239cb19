// URLs through libcurl's parser; see curl_url.h.
#include "net/curl_url.h"

#include <fmt/format.h>

#include "net/curl_easy.h"

namespace orv::net {

Result<CurlUrl> parse_curl_url(std::string_view text) {
  curl_global_once();
  CurlUrl url(curl_url());
  if (!url) return fail("out of memory parsing a URL");
  const std::string owned(text);
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0); rc != CURLUE_OK)
    return fail(fmt::format("invalid URL {}: {}", owned, curl_url_strerror(rc)));
  return url;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace orv::net
