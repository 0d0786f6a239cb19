// URLs through libcurl's parser; see curl_url.h.
#include "net/curl_url.h"

#include <fmt/format.h>

namespace orv::net {

Result<CurlUrl> parse_curl_url(std::string_view text) {
  const auto& curl = curl_api();
  if (!curl) return fail(curl.error());
  CurlUrl url(curl->url());
  if (!url) return fail("out of memory parsing a URL");
  const std::string owned(text);
  if (const CURLUcode rc = curl->url_set(url.get(), CURLUPART_URL, owned.c_str(), 0); rc != CURLUE_OK)
    return fail(fmt::format("invalid URL {}: {}", owned, curl->url_strerror(rc)));
  return url;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
  const auto& curl = curl_api();
  char* value = nullptr;
  if (!curl || curl->url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl->free(value);
  return out;
}

void drop_url_part(CURLU* url, CURLUPart part) {
  if (const auto& curl = curl_api()) curl->url_set(url, part, nullptr, 0);
}

}  // namespace orv::net
