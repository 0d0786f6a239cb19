// The session-call log: the status of a result, the cut of a failure text,
// the rows and digests over a real core database.
#include "tool_call/session_calls.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/core_db.h"
#include "support/sql_fixture.h"

namespace orv::tool_call {
namespace {

using json = nlohmann::json;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

TEST(SessionCallStatus, ErrorMembersAndBooleanIsErrorDecide) {
  struct Case {
    const char* result;
    std::string_view status;
  };
  const Case cases[] = {
      {R"({"content": [], "isError": true})", "error"},
      {R"({"result": {"isError": false}})", "ok"},
      {R"({"result": {"isError": true}})", "error"},
      {R"({"error": null})", "ok"},
      {R"({"error": {"code": -32601}, "isError": false})", "error"},
      {R"({"error": {"code": -32601}})", "error"},
      {R"({"isError": "yes"})", "ok"},
      // A top-level "isError" hides the nested one.
      {R"({"isError": false, "result": {"isError": true}})", "ok"},
      {R"({"content": [{"type": "text", "text": "hi"}]})", "ok"},
      {R"([1, 2])", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session_call_status(json::parse(c.result)), c.status) << c.result;
  }
}

TEST(SessionCallErrorCut, LongTextsStopAtThreeHundredBytesAndNeverSplitACharacter) {
  struct Case {
    std::string text;
    std::size_t stored;
  };
  const std::string e_acute = "\xC3\xA9";        // 2 bytes
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
  const Case cases[] = {
      {std::string(1000, 'x'), 300},
      {std::string(300, 'x'), 300},
      {std::string(299, 'x') + e_acute, 299},                // byte 300 is the lead, 301 its tail
      {std::string(298, 'x') + e_acute + "tail", 300},       // the character ends at byte 300
      {std::string(298, 'x') + euro, 298},
      {std::string(297, 'x') + emoji + "more", 297},
      {std::string(296, 'x') + emoji + "more", 300},
      {"short", 5},
  };
  for (const auto& c : cases) {
    const std::string cut = cut_error_text(c.text, 300);
    EXPECT_EQ(cut.size(), c.stored) << c.text.size();
    EXPECT_EQ(cut, c.text.substr(0, c.stored));
  }
}

class SessionCallLog : public orv::testing::CoreDbTest {
 protected:
  static constexpr std::string_view kRows =
      "SELECT session_id || '|' || tool_name || '|' || ifnull(arguments, 'NULL') || '|' || "
      "response_status || '|' || duration_ms || '|' || ifnull(error_message, 'NULL') "
      "FROM mcp_session_calls ORDER BY id";
};

TEST_F(SessionCallLog, EachOutcomeIsOneRowWithItsStatusDurationAndCutMessage) {
  const std::string salt_like(64, 'a');
  record_session_call(*db_, "everything", "echo", salt_like, json{{"content", json::array()}}, 12);
  record_session_call(*db_, "everything", "echo", std::nullopt, json{{"isError", true}}, 3);
  record_session_call(*db_, "everything", "slow", std::nullopt,
                      Result<json>(std::unexpected(Error(std::string(1000, 'e')))), 1000);
  // A duration past the signed 64-bit range is stored at its top.
  const auto huge = static_cast<unsigned __int128>(std::numeric_limits<std::uint64_t>::max()) * 4;
  record_session_call(*db_, "everything", "echo", std::nullopt, json::object(), huge);
  EXPECT_EQ(texts(*db_, kRows),
            (std::vector<std::string>{
                "everything|echo|" + salt_like + "|ok|12|NULL",
                "everything|echo|NULL|error|3|NULL",
                "everything|slow|NULL|error|1000|" + std::string(300, 'e'),
                "everything|echo|NULL|ok|9223372036854775807|NULL",
            }));
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM mcp_session_calls WHERE called_at IS NOT NULL"), "4");
}

TEST_F(SessionCallLog, AFailingInsertIsDropped) {
  // A refused insert leaves no row, lets no error escape and leaves the
  // connection fit for the next call's row.
  exec(*db_,
       "CREATE TRIGGER refuse BEFORE INSERT ON mcp_session_calls "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_NO_THROW(record_session_call(*db_, "s", "t", std::nullopt, json::object(), 1));
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM mcp_session_calls"), "0");
  exec(*db_, "DROP TRIGGER refuse");
  record_session_call(*db_, "s", "t", std::nullopt, json::object(), 2);
  EXPECT_EQ(texts(*db_, kRows), std::vector<std::string>({"s|t|NULL|ok|2|NULL"}));

  // With the table gone the call is dropped all the same.
  exec(*db_, "DROP TABLE mcp_session_calls");
  EXPECT_NO_THROW(record_session_call(*db_, "s", "t", std::nullopt, json::object(), 1));
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM sqlite_master WHERE name = 'mcp_session_calls'"), "0");
}

TEST_F(SessionCallLog, DigestsAreSaltedOrderFreeAndAbsentForNoArguments) {
  // An installation whose salt row is missing gets one on the first digest
  // and keeps it for every later one.
  exec(*db_, "DELETE FROM mcp_audit_meta");
  const auto first = args_digest(*db_, json::parse(R"({"b": [1, {"y": 2, "x": 1}], "a": "t"})"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
  const std::string salt = one(*db_, "SELECT arg_salt FROM mcp_audit_meta");
  EXPECT_EQ(args_digest(*db_, json::parse(R"({"a": "t", "b": [1, {"x": 1, "y": 2}]})")), first);
  EXPECT_NE(args_digest(*db_, json::parse(R"({"a": "t", "b": [{"x": 1, "y": 2}, 1]})")), first);
  EXPECT_EQ(one(*db_, "SELECT count(*) || ':' || arg_salt FROM mcp_audit_meta"), "1:" + salt);

  EXPECT_EQ(args_digest(*db_, std::nullopt), std::nullopt);
  EXPECT_EQ(args_digest(*db_, json(nullptr)), std::nullopt);
  // Without a readable salt there is no digest.
  exec(*db_, "DROP TABLE mcp_audit_meta");
  EXPECT_EQ(args_digest(*db_, json::object()), std::nullopt);
}

}  // namespace
}  // namespace orv::tool_call
