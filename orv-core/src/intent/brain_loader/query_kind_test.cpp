// The interaction kinds of sentences, their texts against the column that
// stores them (a real core file), and the recorder's open session.
#include "brain_loader/query_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversations/recorder.h"
#include "support/core_db.h"

namespace orv::brain_loader {
namespace {

TEST(QueryKind, TheFirstRuleThatFitsDecides) {
  struct Case {
    std::string query;
    std::string kind;
  };
  const std::vector<Case> cases{
      {"qo status", "qo_command"},
      {"QO Status", "qo_command"},
      {"qo", "direct_tool_call"},  // two bytes: no "qo " prefix
      {"qo\tstatus", "direct_tool_call"},
      {" qo status", "direct_tool_call"},
      {"Listen to the logs", "system_command"},
      {"help", "system_command"},
      {"HELP me debug", "system_command"},  // rule 2 before rule 3
      {"list errors", "system_command"},
      {"What caused this error?", "error_recovery"},  // rule 3 before rule 4
      {"start the debugger", "error_recovery"},
      {"show the disk usage", "intelligent_query"},  // "how" inside "show"
      {"please ANALYZE this", "intelligent_query"},
      {"somewhat late", "intelligent_query"},
      {"run backup", "direct_tool_call"},
      {"", "direct_tool_call"},
      // Non-ASCII capitals fold too; "İ" becomes "i" and a combining dot, so
      // this is no "list". Ill-formed bytes are no obstacle.
      {"L\xC4\xB0ST", "direct_tool_call"},
      {"\xC3\x89TAT: WHAT NOW", "intelligent_query"},
      {"\xFF"
       "debug",
       "error_recovery"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(interaction_type_text(classify_query_kind(c.query)), c.kind) << "query: " << c.query;
}

class QueryKindStore : public orv::testing::CoreDbTest {};

TEST_F(QueryKindStore, EveryKindTextIsOneTheEntriesTableAccepts) {
  auto recorder = conversations::ConversationRecorder::new_(db_);
  auto session = recorder->start_session();
  ASSERT_TRUE(session) << session.error().chain();
  for (auto kind : {InteractionType::QoCommand, InteractionType::DirectToolCall,
                    InteractionType::IntelligentQuery, InteractionType::SystemCommand,
                    InteractionType::ErrorRecovery}) {
    auto stored =
        recorder->record_interaction(*session, "q", "a", {}, 1, interaction_type_text(kind));
    EXPECT_TRUE(stored) << interaction_type_text(kind) << ": " << stored.error().chain();
  }
  EXPECT_EQ(static_cast<int>(InteractionType::ErrorRecovery), 4);
  EXPECT_FALSE(recorder->record_interaction(*session, "q", "a", {}, 1, "chat"));
}

TEST_F(QueryKindStore, TheActiveSessionIsAnOpenOneOrNone) {
  EXPECT_EQ(active_session_id(nullptr), std::nullopt);
  auto recorder = conversations::ConversationRecorder::new_(db_);
  EXPECT_EQ(active_session_id(recorder.get()), std::nullopt);
  auto id = recorder->start_session();
  ASSERT_TRUE(id) << id.error().chain();
  EXPECT_EQ(active_session_id(recorder.get()), *id);
  ASSERT_TRUE(recorder->end_session(*id));
  EXPECT_EQ(active_session_id(recorder.get()), std::nullopt);
}

}  // namespace
}  // namespace orv::brain_loader
