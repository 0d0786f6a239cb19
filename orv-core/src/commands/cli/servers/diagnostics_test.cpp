// The analyze report's instants: RFC 3339 in UTC with "+00:00" and the
// shortest of 3, 6 or 9 fraction digits that holds the value.
#include "cli/servers/diagnostics.h"

#include <gtest/gtest.h>

namespace orv::cli::servers {
namespace {

TEST(AnalyzeTimestamp, OffsetAndFractionDigits) {
  const struct {
    std::int64_t secs;
    std::uint32_t nanos;
    const char* text;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {1798675200, 0, "2026-12-31T00:00:00+00:00"},
      {1798675200, 120'000'000, "2026-12-31T00:00:00.120+00:00"},
      {1798675200, 123'456'000, "2026-12-31T00:00:00.123456+00:00"},
      {1798675200, 1, "2026-12-31T00:00:00.000000001+00:00"},
      {951782399, 999'999'999, "2000-02-28T23:59:59.999999999+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(c.secs, c.nanos), c.text) << c.secs << " " << c.nanos;
}

}  // namespace
}  // namespace orv::cli::servers
