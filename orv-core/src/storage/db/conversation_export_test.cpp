// The conversation export objects of rows read back from a real core file:
// the seven keys in byte order, nulls for an open session without a user,
// times copied as stored, empty texts kept, large counts kept whole.
#include "db/conversation_export.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::db {
namespace {

class ConversationExport : public orv::testing::CoreDbTest {};

TEST_F(ConversationExport, ObjectsOfStoredSessionsInRowOrder) {
  orv::testing::exec(*db_, R"sql(
    INSERT INTO conversation_sessions (session_id, start_time, session_type, user_id, end_time,
                                       total_interactions, total_execution_time_ms) VALUES
      ('closed', '2026-01-02 03:04:05', 'qo_command', 'u-1', '2026-01-02T04:00:00Z', 3, 5000000000),
      ('open', '2026-02-01 00:00:00', 'debugging', NULL, NULL, 0, 0),
      ('blank', '2025-12-31 00:00:00', 'qo_command', '', '', 1, 1);
  )sql");
  auto sessions = db_->list_conversation_sessions(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(sessions) << sessions.error().chain();

  // Newest first, as the read orders them; the objects keep that order.
  EXPECT_EQ(conversation_export_objects(*sessions).dump(),
            R"([{"end_time":null,"session_id":"open","session_type":"debugging",)"
            R"("start_time":"2026-02-01 00:00:00","total_execution_time_ms":0,"total_interactions":0,)"
            R"("user_id":null},)"
            R"({"end_time":"2026-01-02T04:00:00Z","session_id":"closed","session_type":"qo_command",)"
            R"("start_time":"2026-01-02 03:04:05","total_execution_time_ms":5000000000,)"
            R"("total_interactions":3,"user_id":"u-1"},)"
            // An empty text is a text, not an absent value.
            R"({"end_time":"","session_id":"blank","session_type":"qo_command",)"
            R"("start_time":"2025-12-31 00:00:00","total_execution_time_ms":1,"total_interactions":1,)"
            R"("user_id":""}])");
  EXPECT_EQ(conversation_export_objects({}).dump(), "[]");
}

}  // namespace
}  // namespace orv::db
