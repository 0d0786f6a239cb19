// Row shapes of the tool searches, as calling programs read them.
#include "cli/servers/rows.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::cli::servers {
namespace {

TEST(ServerRows, IntentHitsWithNonFiniteScoresAsNull) {
  const auto rows = intent_rows({{"github", "create_issue", 0.5},
                                 {"fs", "read", std::nan("")},
                                 {"fs", "write", std::numeric_limits<double>::infinity()}});
  EXPECT_EQ(rows.dump(),
            R"([{"score":0.5,"server":"github","tool":"create_issue"},)"
            R"({"score":null,"server":"fs","tool":"read"},{"score":null,"server":"fs","tool":"write"}])");
  EXPECT_EQ(intent_rows({}).dump(), "[]");
}

TEST(ServerRows, CatalogueKeepsTheSchemaAsText) {
  const auto rows = catalog_rows({{"fs", "read", "Read a file", R"({"type":"object"})"},
                                  {"fs", "stat", std::nullopt, std::nullopt}});
  EXPECT_EQ(rows.dump(),
            R"([{"description":"Read a file","schema":"{\"type\":\"object\"}","server":"fs","tool":"read"},)"
            R"({"description":null,"schema":null,"server":"fs","tool":"stat"}])");
}

}  // namespace
}  // namespace orv::cli::servers
