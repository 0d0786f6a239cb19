// The handshake's messages and the negotiation over the protocol versions.
#include "mcp_client/handshake.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::mcp_client {
namespace {

using json = nlohmann::json;

// nlohmann::json keeps object members sorted by key, so the expected text lists them
// alphabetically ("id" before "jsonrpc") whatever order the builders add them in. The comparison
// is exact: an added, missing or renamed member fails it.
TEST(Handshake, TheMessagesAreWrittenAsServersExpectThem) {
  EXPECT_EQ(make_request(1, "initialize", initialize_params("2025-11-25")).dump(),
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{"roots":{"listChanged":true}},)"
            R"("clientInfo":{"name":"orv-core","version":"1.0.0"},"protocolVersion":"2025-11-25"}})");
  // A JSON-RPC notification carries no "id", since no answer is due to it.
  EXPECT_EQ(initialized_notification().dump(), R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

TEST(Handshake, NegotiationTriesTheSavedVersionThenTheListFromTheNewest) {
  struct Case {
    const char* name;
    // No value and an empty string are different cases: std::nullopt starts straight at the newest
    // listed version, while "" is itself offered first.
    std::optional<std::string> saved;
    std::vector<std::string> accepted;  // versions the server takes
    std::vector<std::string> offered;
    std::optional<std::string> agreed;  // nothing: the negotiation fails
  } cases[] = {
      {"the default is taken", std::nullopt, {"2025-11-25"}, {"2025-11-25"}, "2025-11-25"},
      {"the oldest fallback", std::nullopt, {"2024-11-05"},
       {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"}, "2024-11-05"},
      {"nothing accepted", std::nullopt, {}, {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"},
       std::nullopt},
      {"the saved version is taken", "2025-06-18", {"2025-06-18", "2025-11-25"}, {"2025-06-18"}, "2025-06-18"},
      {"a failing saved version is tried again in its place", "2025-06-18", {},
       {"2025-06-18", "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"}, std::nullopt},
      {"an empty saved version is offered as it is", "", {"2025-03-26"},
       {"", "2025-11-25", "2025-06-18", "2025-03-26"}, "2025-03-26"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> offered;
    // The marker shows whether negotiate wrote to its out parameter, which must keep its old value
    // when no version is agreed.
    std::string agreed = "untouched";
    auto result = negotiate(
        c.saved,
        [&](std::string_view v) -> Result<json> {
          // Recorded before the answer is chosen, so refused versions count as offered too.
          offered.emplace_back(v);
          if (std::find(c.accepted.begin(), c.accepted.end(), v) == c.accepted.end()) {
            return fail("refused " + std::string(v));
          }
          return json{{"protocolVersion", v}};
        },
        agreed);
    EXPECT_EQ(offered, c.offered) << c.name;
    if (c.agreed) {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(agreed, *c.agreed) << c.name;
      // The accepting answer itself is handed back, not only the version's name.
      EXPECT_EQ((*result)["protocolVersion"], *c.agreed) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      // The error is that of the last offer. Both failing cases run to the end of the list, so it
      // names 2024-11-05 and not the saved version.
      EXPECT_EQ(result.error().message(), "refused 2024-11-05") << c.name;
      EXPECT_EQ(agreed, "untouched") << c.name;
    }
  }
}

TEST(Handshake, AFailureThatNoVersionCanMendEndsTheNegotiationAtOnce) {
  // Only errors with code 1 move on; the one with code 2 ends it.
  const auto moves_on = [](const Error& e) { return e.code() == 1; };
  struct Case {
    std::optional<std::string> saved;
    // In the second case 2025-11-25 fails with code 1 and moves on, then 2025-06-18 fails with
    // code 2 and the two older versions are not offered. In the third the saved 2025-03-26 moves
    // on to the top of the list.
    std::string final_version;  // the one whose failure ends it
    std::vector<std::string> offered;
  } cases[] = {
      {"2025-06-18", "2025-06-18", {"2025-06-18"}},
      {std::nullopt, "2025-06-18", {"2025-11-25", "2025-06-18"}},
      {"2025-03-26", "2025-11-25", {"2025-03-26", "2025-11-25"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> offered;
    std::string agreed = "untouched";
    auto result = negotiate(
        c.saved,
        [&](std::string_view v) -> Result<json> {
          offered.emplace_back(v);
          return std::unexpected(Error("refused " + std::string(v), v == c.final_version ? 2 : 1));
        },
        agreed, moves_on);
    EXPECT_EQ(offered, c.offered) << c.final_version;
    ASSERT_FALSE(result);
    // The caller gets the error that ended the negotiation, not an earlier one that was passed
    // over.
    EXPECT_EQ(result.error().message(), "refused " + c.final_version);
    EXPECT_EQ(agreed, "untouched");
  }
}

}  // namespace
}  // namespace orv::mcp_client
