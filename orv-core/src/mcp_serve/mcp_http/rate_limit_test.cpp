// The per-client tool-call ceiling: windows, waits and the first-refusal flag.
#include "mcp_http/rate_limit.h"

#include <gtest/gtest.h>

namespace orv::mcp_http {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const steady_clock::time_point t0 = steady_clock::time_point() + hours(1);

RateDecision at(RateTable& table, duration<double> offset, std::uint32_t ceiling,
                std::string_view client = "c") {
  return check_rate_limit(table, client, true, ceiling,
                          t0 + duration_cast<steady_clock::duration>(offset));
}

void expect_refused(const RateDecision& d, std::uint64_t secs, bool first) {
  ASSERT_TRUE(std::holds_alternative<RateRefused>(d));
  EXPECT_EQ(std::get<RateRefused>(d).retry_after_secs, secs);
  EXPECT_EQ(std::get<RateRefused>(d).first_refusal, first);
}
bool allowed(const RateDecision& d) { return std::holds_alternative<RateAllowed>(d); }

TEST(RateLimit, CeilingOneWaitsAndFlags) {
  RateTable table;
  EXPECT_TRUE(allowed(at(table, 0s, 1)));
  expect_refused(at(table, 10.5s, 1), 49, true);
  expect_refused(at(table, 20.5s, 1), 39, false);
  // Exactly 60 seconds after the allowed call it has left the window.
  EXPECT_TRUE(allowed(at(table, 60s, 1)));
  // The allowed call turned the notice off again.
  expect_refused(at(table, 61s, 1), 59, true);
}

TEST(RateLimit, CeilingTwoAndRefusalsDoNotMoveTheWindow) {
  RateTable table;
  EXPECT_TRUE(allowed(at(table, 0s, 2)));
  EXPECT_TRUE(allowed(at(table, 0.2s, 2)));
  expect_refused(at(table, 0.7s, 2), 59, true);
  for (double s = 1; s < 59; s += 3) ASSERT_FALSE(allowed(at(table, duration<double>(s), 2)));
  expect_refused(at(table, 59.5s, 2), 1, false);  // half a second left still waits 1
  EXPECT_TRUE(allowed(at(table, 60s, 2)));
  expect_refused(at(table, 60.1s, 2), 1, true);  // the call at 0.2 s is still inside
  EXPECT_TRUE(allowed(at(table, 60.2s, 2)));
}

TEST(RateLimit, ZeroCountsAsOneAndNoCeilingTouchesNothing) {
  RateTable table;
  EXPECT_TRUE(allowed(at(table, 0s, 0)));
  expect_refused(at(table, 1s, 0), 59, true);
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(allowed(check_rate_limit(table, "free", false, 1, t0)));
  EXPECT_EQ(table.clients(), 1u);
}

TEST(RateLimit, ClientsAreCountedApart) {
  RateTable table;
  EXPECT_TRUE(allowed(at(table, 0s, 1, "a")));
  EXPECT_TRUE(allowed(at(table, 0s, 1, "b")));
  EXPECT_FALSE(allowed(at(table, 1s, 1, "a")));
  EXPECT_FALSE(allowed(at(table, 1s, 1, "b")));
}

TEST(RateLimit, CeilingOfStoredValue) {
  const struct {
    std::optional<std::int64_t> stored;
    bool applies;
    std::uint32_t per_minute;
  } cases[] = {
      {std::nullopt, true, 120}, {0, false, 0},          {-5, true, 120},
      {1, true, 1},              {2, true, 2},           {4294967295LL, true, 4294967295u},
      {4294967296LL, true, 4294967295u},
  };
  for (const auto& c : cases) {
    const Ceiling got = ceiling_of(c.stored);
    EXPECT_EQ(got.applies, c.applies);
    if (c.applies) {
      EXPECT_EQ(got.per_minute, c.per_minute);
    }
  }
}

}  // namespace
}  // namespace orv::mcp_http
