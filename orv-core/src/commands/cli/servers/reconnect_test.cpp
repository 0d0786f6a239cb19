// The import document and what import, reconnect and update-config do
// before any server is started.
#include "cli/servers/reconnect.h"

#include <gtest/gtest.h>

#include "db/servers.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"

namespace orv::cli::servers {
namespace {

TEST(ImportDocument, Shapes) {
  auto two = parse_import_document(" \n[[\"a\",\"./a\",\"[]\"],\n [\"b\",\"npx\",\"[\\\"-y\\\"]\"]]\n\t");
  ASSERT_TRUE(two) << two.error().chain();
  EXPECT_EQ(*two, (std::vector<ImportEntry>{{"a", "./a", "[]"}, {"b", "npx", R"(["-y"])"}}));
  ASSERT_TRUE(parse_import_document("[]"));
  EXPECT_TRUE(parse_import_document("[]")->empty());

  for (const char* bad : {
           R"([{"name":"a","command":"./a","args":"[]"}])",  // an object in place of a triple
           R"([["a","./a"]])",                               // too short
           R"([["a","./a","[]","x"]])",                      // too long
           R"([["a","./a",[]]])",                            // args not as text
           R"({"a":1})",                                     // not an array
           R"([["a","./a","[]"]] x)",                        // characters after the array
           "[[\"a\",",                                        // cut short
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_import_document(bad));
  }
}

class ImportTest : public testing::ServersDbTest {
 protected:
  std::string import(std::string_view input, bool expect_ok = true) {
    ::testing::internal::CaptureStdout();
    auto done = import_document(db_, input);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(static_cast<bool>(done), expect_ok) << out;
    return out;
  }
};

TEST_F(ImportTest, NothingToImport) {
  EXPECT_EQ(import(""), "No input provided for import\n");
  EXPECT_EQ(import(" \n\t\n"), "No input provided for import\n");
  EXPECT_EQ(import(" [ ] \n"), "No servers to import\n");
}

TEST_F(ImportTest, ABadDocumentTouchesNoServer) {
  // The first element is good: the bad second one must still stop the run before it.
  EXPECT_EQ(import(R"([["a","./a","[]"], {"name":"b"}])", false), "");
  EXPECT_EQ(testing::one(*db_, "SELECT count(*) FROM mcp_servers"), "0");
}

TEST_F(ImportTest, ReconnectAndUpdateOfAnUnknownServer) {
  for (int which = 0; which < 2; ++which) {
    ::testing::internal::CaptureStdout();
    auto done = which == 0 ? reconnect(db_, "ghost") : update_config(db_, "ghost", "./x", {});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "❌ Server not found: ghost\n");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "Server not found: ghost");
  }
  EXPECT_EQ(testing::one(*db_, "SELECT count(*) FROM mcp_servers"), "0");
}

TEST_F(ImportTest, ReconnectAllWithOnlyDisabledServers) {
  ASSERT_TRUE(db_->upsert_server("off", db::MCPConnectionType::STDIO{"./off", {}}, std::nullopt));
  ASSERT_TRUE(db_->set_server_active("off", false));
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(reconnect_all(db_, dir_.path()));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "🔄 No active servers to reconnect (disabled servers skipped)\n");
}

}  // namespace
}  // namespace orv::cli::servers
