#include "llm/provider_limit.h"

#include <gtest/gtest.h>

#include <string_view>

namespace orv::llm {
namespace {

TEST(ProviderLimit, NamesRateAndUsageLimitsInAnyCase) {
  struct Case {
    std::string_view text;
    bool limited;
  };
  const Case cases[] = {
      {"Session Limit reached", true},
      {"monthly USAGE LIMIT", true},
      {"rate limit exceeded", true},
      {"error: rate_limit_error", true},
      {"Too Many Requests", true},
      {"HTTP 429 from provider", true},
      {"Overloaded", true},
      {"no capacity left", true},
      {"please try again later", true},
      {"connection refused", false},
      {"HTTP 500 internal error", false},
      {"ratelimit", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_provider_limited(c.text), c.limited) << c.text;
}

}  // namespace
}  // namespace orv::llm
