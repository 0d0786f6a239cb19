// The lookups and deletes of the intent commands on a real orv-core.db.
#include "db/intent_embeddings_admin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::db {
namespace {

using Strings = std::vector<std::string>;

// Runs on the core database of CoreDbTest with the three tables emptied, so rows already there
// cannot enter the expected lists. Foreign key checks are off, so the tests can insert made-up
// server and tool names.
class IntentEmbeddingsAdmin : public testing::CoreDbTest {
 protected:
  void SetUp() override {
    // Stops here if the base set-up failed, before db_ is used.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    testing::exec(*db_, "PRAGMA foreign_keys = OFF; DELETE FROM intent_embeddings; DELETE FROM intent_mappings; "
                        "DELETE FROM skills_registry");
  }
  // Shows the remaining rows as sorted text. The server name is left out, so "a|synthetic|z"
  // stands for the row of server t.
  Strings left() {
    return testing::texts(*db_, "SELECT tool_name || '|' || source_type || '|' || source_text FROM intent_embeddings "
                                "ORDER BY 1");
  }
};

// The rows differ from each other in server, tool, source type or text, so a delete with a
// condition missing would take a neighbour too.
TEST_F(IntentEmbeddingsAdmin, DeletesTouchOnlyTheirRows) {
  testing::exec(*db_,
                "INSERT INTO intent_embeddings (server_name, tool_name, source_type, source_text, embedding) VALUES "
                "('s','a','synthetic','x',x''),('s','a','keyword','a',x''),('s','b','synthetic','y',x''),"
                "('t','a','synthetic','z',x''),('s','a','user_feedback','all',x''),"
                "('s','b','user_feedback','ALL',x''),('s','b','user_feedback','q',x'')");
  EXPECT_EQ(delete_synthetic_embeddings(*db_, "s", "a"), 1);
  EXPECT_EQ(reset_routing_feedback(*db_, "ALL"), 1);  // upper case is a query like any other
  EXPECT_EQ(reset_routing_feedback(*db_, "none"), 0);
  EXPECT_EQ(left(), (Strings{"a|keyword|a", "a|synthetic|z", "a|user_feedback|all", "b|synthetic|y",
                             "b|user_feedback|q"}));
  // Feedback rows 'all' and 'q' are still there, and the special query removes both, whatever
  // their text.
  EXPECT_EQ(reset_routing_feedback(*db_, "all"), 2);
  EXPECT_EQ(left(), (Strings{"a|keyword|a", "a|synthetic|z", "b|synthetic|y"}));
}

// Skills with is_active 0 or NULL are both left out, since NULL = 1 is not true in SQL.
TEST_F(IntentEmbeddingsAdmin, SkillNamesAndKeywordsByParameters) {
  testing::exec(*db_,
                "INSERT INTO skills_registry (name, file_path, is_active) VALUES ('b', 'b', 1), ('a', 'a', 1), "
                "('off', 'o', 0), ('null', 'n', NULL)");
  EXPECT_EQ(list_active_skill_names(*db_), (Strings{"a", "b"}));
  testing::exec(*db_,
                "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, tool_parameters) VALUES "
                "('zeta', 's', 't', 90, '{\"skill_name\":\"deploy\"}'),"
                "('alpha', 's', 't', 50, '{\"skill_name\":\"deploy\"}'),"
                "('beta', 's', 't', 90, '{\"skill_name\":\"deploy\"}'),"
                "('other', 's', 't', 99, '{\"skill_name\":\"lint\"}')");
  // The two keywords at 90 come first in name order, then alpha at 50; the row at 99 names another
  // skill and does not match.
  EXPECT_EQ(intent_keywords_matching_parameters(*db_, "%\"skill_name\":\"deploy\"%"),
            (Strings{"beta", "zeta", "alpha"}));
  EXPECT_EQ(intent_keywords_matching_parameters(*db_, "%nothing%"), Strings{});
}

}  // namespace
}  // namespace orv::db
