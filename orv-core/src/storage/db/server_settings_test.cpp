// The settings a connect writes, on a real core file: roots replaced per
// server, sampling and notification rows added on every call, approval
// policies replaced per operation type; and the tool rows of
// intent_embeddings, stored as little-endian floats, cleared without the
// rows of other sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "credential_crypto/credential_crypto.h"
#include "db/database.h"
#include "db/server_admin.h"
#include "db/servers.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::db {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;
using Strings = std::vector<std::string>;
using Roots = std::vector<ServerRootRow>;

// Runs the settings writes against a real database holding two servers, 901 and 902, and checks
// the stored rows with plain SQL. Most tests write for one server or key more than once, or for
// both servers, so that replacing, adding and leaving alone can be told apart. The last test goes
// through `upsert_server` instead and compares the configuration read back with the plain one.
class ServerSettings : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    // Stops here if the base setup failed, since `db_` is dereferenced next.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // Fixed ids let the tests pass 901 and 902 directly instead of looking them up.
    exec(*db_, "INSERT INTO mcp_servers (id, name, command, args) VALUES (901, 'one', 'x', '[]'), "
               "(902, 'two', 'x', '[]')");
  }
};

TEST_F(ServerSettings, RootsAreReplacedForTheirServerOnly) {
  ASSERT_TRUE(replace_server_roots(*db_, 901, Roots{{"file:///a", "a"}, {"file:///b", "./b"}}));
  ASSERT_TRUE(replace_server_roots(*db_, 902, Roots{{"file:///z", "z"}}));
  // The second write for 901 has one root where the first had two, so leftovers of `a` or `b`
  // would show, as would any damage to 902's root.
  ASSERT_TRUE(replace_server_roots(*db_, 901, Roots{{"file:///c", "c"}}));
  EXPECT_EQ(texts(*db_, "SELECT server_id || ' ' || uri || ' ' || name FROM server_roots ORDER BY "
                        "server_id, uri"),
            (Strings{"901 file:///c c", "902 file:///z z"}));
}

TEST_F(ServerSettings, SamplingAndNotificationsAddRowsApprovalsReplace) {
  // Both passes use the same server and types; only the notification switch changes, 1 and then 0.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(db_->set_server_sampling(901, "llm", R"({"model":"m"})"));
    ASSERT_TRUE(db_->set_server_notification(901, "progress", i == 0, "{\"a\":\"b:c\"}"));
  }
  // The two rows are identical, so the query needs no ORDER BY.
  EXPECT_EQ(texts(*db_, "SELECT sampling_type || ' ' || configuration || ' ' || enabled FROM "
                        "server_sampling WHERE server_id = 901"),
            (Strings{R"(llm {"model":"m"} 1)", R"(llm {"model":"m"} 1)"}));
  // Sorting by `enabled` descending puts the first pass's row first and fixes the order of the
  // comparison.
  EXPECT_EQ(texts(*db_, "SELECT notification_type || ' ' || enabled || ' ' || handler_config FROM "
                        "server_notifications WHERE server_id = 901 ORDER BY enabled DESC"),
            (Strings{R"(progress 1 {"a":"b:c"})", R"(progress 0 {"a":"b:c"})"}));

  ASSERT_TRUE(set_auto_approval(*db_, 901, "default", "ask", true));
  // Same operation type as the call before, so "deny" must take the place of "ask" in a single
  // row.
  ASSERT_TRUE(set_auto_approval(*db_, 901, "default", "deny", true));
  ASSERT_TRUE(set_auto_approval(*db_, 901, "read", "auto", true));
  // An empty operation type is a key like the others; the brackets in the query below make it
  // visible, and it sorts first.
  ASSERT_TRUE(set_auto_approval(*db_, 901, "", "auto", false));
  EXPECT_EQ(texts(*db_, "SELECT '[' || operation_type || '] ' || policy || ' ' || enabled FROM "
                        "server_auto_approvals WHERE server_id = 901 ORDER BY operation_type"),
            (Strings{"[] auto 0", "[default] deny 1", "[read] auto 1"}));
  auto on = db_->auto_approval_enabled(901, "read");
  // Checks that the lookup succeeded before the next line reads the switch itself.
  ASSERT_TRUE(on);
  EXPECT_TRUE(*on);
}

TEST_F(ServerSettings, ToolEmbeddingRowsAndTheirBlob) {
  const float v[] = {1.0f, -2.5f};
  // Server "one" gets a row for each of four source types and "two" gets one keyword row, so the
  // delete below can be checked both by source and by server.
  ASSERT_TRUE(db_->insert_intent_embedding("one", "echo", "keyword", "echo", v));
  ASSERT_TRUE(db_->insert_intent_embedding("one", "echo", "description", "Echoes", v));
  ASSERT_TRUE(db_->insert_intent_embedding("one", "echo", "synthetic", "say it back", v));
  ASSERT_TRUE(db_->insert_intent_embedding("one", "echo", "user_feedback", "repeat", v));
  ASSERT_TRUE(db_->insert_intent_embedding("two", "echo", "keyword", "echo", v));
  // 1.0f is 0x3f800000 and -2.5f 0xc0200000, low byte first.
  EXPECT_EQ(one(*db_, "SELECT hex(embedding) FROM intent_embeddings WHERE server_name = 'one' AND "
                      "source_type = 'keyword'"),
            "0000803F000020C0");

  // Removes the keyword and description rows of "one"; its synthetic and user_feedback rows and
  // the keyword row of "two" must survive.
  ASSERT_TRUE(db_->delete_tool_intent_embeddings("one"));
  EXPECT_EQ(texts(*db_, "SELECT server_name || ' ' || source_type FROM intent_embeddings ORDER BY "
                        "server_name, source_type"),
            (Strings{"one synthetic", "one user_feedback", "two keyword"}));
}

// Sealed header values (as connect stores them) read back plain; plain
// ones, from before sealing, read as they are.
TEST_F(ServerSettings, SealedHeaderValuesReadBackPlain) {
  auto sealed = credential_crypto::encrypt_credential(project::Root{dir_.path()}, "Bearer sk-1");
  ASSERT_TRUE(sealed) << sealed.error().message();
  // The prefix shows the value really was sealed; otherwise the later comparison could pass on
  // plain text alone.
  ASSERT_TRUE(sealed->starts_with("enc:v2:"));
  const std::map<std::string, std::string> stored{{"Authorization", *sealed}, {"X-Plain", "p"}};
  ASSERT_TRUE(db_->upsert_server(
      "remote", MCPConnectionType::HTTP{"http://127.0.0.1:9/mcp", stored, std::nullopt},
      std::nullopt));
  // `instr` gives 0 when the text is not found, so this proves the plain value is absent from the
  // stored column.
  EXPECT_EQ(one(*db_, "SELECT instr(connection_config, 'sk-1') FROM mcp_servers WHERE name = "
                      "'remote'"),
            "0");

  const MCPConnectionType want =
      MCPConnectionType::HTTP{"http://127.0.0.1:9/mcp",
                              std::map<std::string, std::string>{{"Authorization", "Bearer sk-1"},
                                                                 {"X-Plain", "p"}},
                              std::nullopt};
  auto got = db_->get_server_config("remote");
  // Two checks: the read succeeded, and it found a server of that name.
  ASSERT_TRUE(got && *got);
  EXPECT_TRUE((*got)->config.connection_type == want);
  auto listed = db_->list_server_configs();
  ASSERT_TRUE(listed);
  // The list also covers the servers from SetUp, so the entry is found by name and not by
  // position.
  const auto remote = std::find_if(listed->begin(), listed->end(),
                                   [](const NamedServerConfig& n) { return n.name == "remote"; });
  ASSERT_NE(remote, listed->end());
  // The listing must unseal the headers just as the single lookup does.
  EXPECT_TRUE(remote->config.connection_type == want);
}

}  // namespace
}  // namespace orv::db
