// Opening libcurl: a missing library or function is a plain error.
#include "net/curl_loader.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::net {
namespace {

TEST(CurlLoader, MissingLibraryOrFunctionFailsWithTheReason) {
  struct Case {
    const char* soname;
    std::string message_start;
  };
  const Case cases[] = {
      {"libcurl-none-such.so.4", "libcurl could not be loaded: libcurl-none-such.so.4: cannot open shared object file"},
      // Loads, but is no libcurl.
      {"libc.so.6", "libcurl could not be loaded: libc.so.6 has no curl_global_init"},
  };
  for (const auto& c : cases) {
    const auto got = load_curl(c.soname);
    ASSERT_FALSE(got) << c.soname;
    EXPECT_TRUE(got.error().message().starts_with(c.message_start)) << got.error().message();
  }
}

TEST(CurlLoader, TheSystemLibraryIsBoundOnce) {
  const auto& first = curl_api();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(&curl_api(), &first);
  EXPECT_STREQ(first->easy_strerror(CURLE_OK), "No error");
  EXPECT_STREQ(first->url_strerror(CURLUE_OK), "No error");
}

}  // namespace
}  // namespace orv::net
