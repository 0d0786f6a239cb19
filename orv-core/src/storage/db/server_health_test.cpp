// The health columns and tool counts of the health check on a real core
// file: both outcomes and an unknown name, counts and ordered names per
// server, a name that is not text skipped, and a broken table failing.
#include "db/server_health.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::db {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

class ServerHealthRows : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    exec(*db_,
         "DELETE FROM tools; DELETE FROM mcp_servers;"
         "INSERT INTO mcp_servers (id, name, command, args) VALUES (1, 'alpha', 'a', '[]'),"
         " (2, 'beta', 'b', '[]');"
         "INSERT INTO tools (server_id, name) VALUES (1, 'write'), (1, 'Read'), (1, 'list'),"
         " (2, 'other');");
  }
};

TEST_F(ServerHealthRows, HealthStatusFollowsTheFlagAndStampsTheCheck) {
  EXPECT_EQ(one(*db_, "SELECT health_status FROM mcp_servers WHERE name = 'alpha'"), "unknown");
  ASSERT_TRUE(update_server_health(*db_, "alpha", true));
  EXPECT_EQ(one(*db_, "SELECT health_status FROM mcp_servers WHERE name = 'alpha'"), "healthy");
  EXPECT_EQ(one(*db_,
                "SELECT last_health_check IS NOT NULL AND "
                "abs(strftime('%s', last_health_check) - strftime('%s', 'now')) < 60 "
                "FROM mcp_servers WHERE name = 'alpha'"),
            "1");
  ASSERT_TRUE(update_server_health(*db_, "alpha", false));
  EXPECT_EQ(one(*db_, "SELECT health_status FROM mcp_servers WHERE name = 'alpha'"), "unhealthy");
  // Only the named row.
  EXPECT_EQ(one(*db_, "SELECT health_status FROM mcp_servers WHERE name = 'beta'"), "unknown");
  // An unknown server is no error and touches nothing.
  ASSERT_TRUE(update_server_health(*db_, "nobody", true));
  EXPECT_EQ(texts(*db_, "SELECT health_status FROM mcp_servers ORDER BY name"),
            (std::vector<std::string>{"unhealthy", "unknown"}));
}

TEST_F(ServerHealthRows, CountsAndNamesArePerServerAndOrderedByBytes) {
  EXPECT_EQ(count_server_tools(*db_, "alpha").value(), 3);
  EXPECT_EQ(count_server_tools(*db_, "beta").value(), 1);
  EXPECT_EQ(count_server_tools(*db_, "nobody").value(), 0);
  EXPECT_EQ(server_tool_names(*db_, "alpha").value(),
            (std::vector<std::string>{"Read", "list", "write"}));
  EXPECT_TRUE(server_tool_names(*db_, "nobody").value().empty());
}

TEST_F(ServerHealthRows, ANameThatIsNotTextIsSkipped) {
  exec(*db_, "INSERT INTO tools (server_id, name) VALUES (2, x'00ff')");
  EXPECT_EQ(count_server_tools(*db_, "beta").value(), 2);
  EXPECT_EQ(server_tool_names(*db_, "beta").value(), (std::vector<std::string>{"other"}));
}

TEST_F(ServerHealthRows, AMissingTableFailsEveryRead) {
  exec(*db_, "DROP TABLE tools");
  EXPECT_FALSE(count_server_tools(*db_, "alpha"));
  EXPECT_FALSE(server_tool_names(*db_, "alpha"));
}

}  // namespace
}  // namespace orv::db
