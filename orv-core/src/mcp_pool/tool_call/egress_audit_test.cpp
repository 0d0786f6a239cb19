// The egress audit on a real core database: which requests are audited,
// how outcomes are graded, the salted digest, the rows written (and lost
// quietly), and the prune by age.
#include "tool_call/egress_audit.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/core_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::tool_call {
namespace {

using nlohmann::json;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// Checks the audit in two groups. The plain tests give case tables or fixed values to the steps
// that need no database: subject, choice of requests, grading, digest and duration. The tests on
// this fixture run the database steps on db_ and mostly compare whole rows, which rows() joins
// into one text each, in id order. As the stored salt is random, they work out the expected digest
// with salted_args_digest from the salt read back; the fixed digests in CanonicalJsonUnderTheSalt
// pin the hash itself.
class AuditDb : public orv::testing::CoreDbTest {
 protected:
  // Every row as "client|label|transport|profile|vault|tool|outcome|digest|bytes|duration".
  std::vector<std::string> rows() {
    // In SQLite, joining with NULL by || gives NULL, so the nullable columns pass through ifnull;
    // otherwise one missing label would blank the text of the whole row.
    return texts(*db_,
                 "SELECT client_id || '|' || ifnull(label, 'NULL') || '|' || transport || '|' || "
                 "profile || '|' || vault || '|' || tool || '|' || outcome || '|' || "
                 "ifnull(args_digest, 'NULL') || '|' || arg_bytes || '|' || "
                 "ifnull(duration_ms, 'NULL') FROM mcp_egress_audit ORDER BY id");
  }
};

TEST(AuditSubject, StdioTrimsTheClientIdAndFallsBackWhenBlank) {
  struct Case {
    std::optional<std::string_view> id;
    std::string client_id;
    std::optional<std::string> label;
  };
  // Absent, empty and blank ids share the fallback. The last case shows that only the ends are
  // trimmed: the space inside "claude desktop" stays.
  const std::vector<Case> cases = {
      {std::nullopt, "unattributed-stdio", std::nullopt},
      {"", "unattributed-stdio", std::nullopt},
      {" \t\n", "unattributed-stdio", std::nullopt},
      {"  claude desktop\t", "claude desktop", "claude desktop"},
  };
  for (const auto& c : cases) {
    const Subject s = Subject::stdio(c.id, "memory", "work");
    EXPECT_EQ(s.client_id, c.client_id);
    EXPECT_EQ(s.label, c.label);
    EXPECT_EQ(s.profile, "memory");
    EXPECT_EQ(s.vault, "work");
    EXPECT_EQ(s.transport, Transport::Stdio);
  }
}

TEST(AuditedCall, OnlyToolsCallWithParamsIsAudited) {
  struct Case {
    const char* message;
    bool audited;
    std::string tool;
    const char* arguments;  // nullptr: none
  };
  // The audited cases run from a plain call to a name of the wrong type and params that are only
  // text. The others lack params, have another method, another letter case or a method that is an
  // array, or wrap the request in a batch.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"qc_brief"}})", true,
       "qc_brief", nullptr},
      {R"({"id":1,"method":"tools/call","params":{"name":"qc_x","arguments":{"b":1}}})", true,
       "qc_x", R"({"b":1})"},
      {R"({"id":1,"method":"tools/call","params":{"name":"qc_x","arguments":null}})", true, "qc_x",
       "null"},
      {R"({"id":1,"method":"tools/call","params":{"name":7,"arguments":[1]}})", true, "", "[1]"},
      {R"({"id":1,"method":"tools/call","params":"text"})", true, "", nullptr},
      {R"({"id":1,"method":"tools/call"})", false, "", nullptr},
      {R"({"id":1,"method":"tools/list","params":{}})", false, "", nullptr},
      {R"({"id":1,"method":"Tools/call","params":{}})", false, "", nullptr},
      {R"({"id":1,"method":["tools/call"],"params":{}})", false, "", nullptr},
      {R"({"id":1,"method":"initialize","params":{"name":"qc_brief"}})", false, "", nullptr},
      {R"([{"method":"tools/call","params":{}}])", false, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto call = audited_call(json::parse(c.message));
    // Ends the test on a mismatch, so after the continue below the call is known to hold a value.
    ASSERT_EQ(call.has_value(), c.audited);
    if (!call) continue;
    EXPECT_EQ(call->tool, c.tool);
    // Tells a missing "arguments" from an explicit null: for the latter the expected text is
    // "null", so the optional must hold a JSON null instead of being empty.
    ASSERT_EQ(call->arguments.has_value(), c.arguments != nullptr);
    if (c.arguments) {
      EXPECT_EQ(*call->arguments, json::parse(c.arguments));
    }
  }
}

TEST(AuditOutcome, ReplyErrorsAndIsErrorTrueAreErrors) {
  struct Case {
    const char* reply;
    EgressOutcome outcome;
  };
  // The near misses matter most here: "isError" as the string "true" and an "error" that is null
  // both grade as ok.
  const std::vector<Case> cases = {
      {R"({"id":1,"jsonrpc":"2.0","result":{"content":[]}})", EgressOutcome::Ok},
      {R"({"id":1,"result":{"content":[],"isError":true}})", EgressOutcome::Error},
      {R"({"id":1,"result":{"content":[],"isError":"true"}})", EgressOutcome::Ok},
      {R"({"id":1,"result":{"content":[],"isError":false}})", EgressOutcome::Ok},
      {R"({"id":1,"error":{"code":-32601,"message":"Tool not found: qc_nope"}})",
       EgressOutcome::Error},
      {R"({"id":1,"error":null,"result":{}})", EgressOutcome::Ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(outcome_of_reply(json::parse(c.reply)), c.outcome);
  }
  // These words are stored in the outcome and transport columns, so changing one would leave
  // earlier rows under the former word.
  EXPECT_EQ(outcome_word(EgressOutcome::Ok), "ok");
  EXPECT_EQ(outcome_word(EgressOutcome::Denied), "denied");
  EXPECT_EQ(outcome_word(EgressOutcome::Error), "error");
  EXPECT_EQ(outcome_word(EgressOutcome::Limited), "limited");
  EXPECT_EQ(transport_word(Transport::Stdio), "stdio");
  EXPECT_EQ(transport_word(Transport::Http), "http");
}

TEST(AuditDigest, CanonicalJsonUnderTheSalt) {
  const std::optional<std::string> salt = "salt";
  // SHA-256 of "salt", a 0 byte and the compact text, worked out apart.
  const ArgsDigest empty = salted_args_digest(salt, json::object());
  // The compact text of an empty object is {}, hence 2 bytes.
  EXPECT_EQ(empty.bytes, 2u);
  EXPECT_EQ(empty.digest, "3b4669e090f454e40183bf45abbf7098860f6701bc89c55d39ea4dbe556c8a60");

  // The two inputs differ only in member order and white space. Both reduce to
  // {"a":1,"b":[true,null]}, which is 23 bytes.
  const ArgsDigest a = salted_args_digest(salt, json::parse(R"({"b": [true, null], "a": 1})"));
  const ArgsDigest b = salted_args_digest(salt, json::parse(R"({"a":1,"b":[true,null]})"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.bytes, 23u);
  EXPECT_EQ(a.digest, "9011791a3222f1f9aeeb9a293f14026c6278463fac5e1f7eb46dca126767168f");

  // Both parts of the hashed input must count: first another salt over the same text, then another
  // value under the same salt.
  EXPECT_NE(salted_args_digest(std::string("other"), json::object()).digest, empty.digest);
  EXPECT_NE(salted_args_digest(salt, json::parse(R"({"a":2,"b":[true,null]})")).digest, a.digest);

  // Null and absent arguments give the same empty result, while a missing salt costs only the
  // digest: {} still counts its 2 bytes.
  EXPECT_EQ(salted_args_digest(salt, json(nullptr)), (ArgsDigest{std::nullopt, 0}));
  EXPECT_EQ(salted_args_digest(salt, std::nullopt), (ArgsDigest{std::nullopt, 0}));
  EXPECT_EQ(salted_args_digest(std::nullopt, json::object()), (ArgsDigest{std::nullopt, 2}));
  // UTF-8 is counted in bytes, as written.
  EXPECT_EQ(salted_args_digest(salt, json::parse(R"({"é":"ü"})")).bytes, 11u);
}

TEST(AuditDuration, MillisecondsTruncate) {
  using namespace std::chrono;
  EXPECT_EQ(duration_millis(nanoseconds(0)), 0u);
  // One nanosecond short of a millisecond is cut to 0, not rounded up.
  EXPECT_EQ(duration_millis(nanoseconds(999'999)), 0u);
  // The whole second gives 1000 and the rest 999, so 1999; rounding would give 2000.
  EXPECT_EQ(duration_millis(seconds(1) + nanoseconds(999'999'999)), 1999u);
  EXPECT_EQ(duration_millis(nanoseconds(-5)), 0u);
}

TEST_F(AuditDb, RecordEgressWritesTheRowOfEachOutcome) {
  const Subject stdio = Subject::stdio(" laptop ", "full", "portable");
  // The members are given by position: id, profile, vault, label, transport. The label comes
  // fourth here but second in the text of rows().
  Subject http{"cli-7", "memory", "work", std::nullopt, Transport::Http};
  // The four calls cover each outcome once and, between them, arguments that are absent, filled,
  // null and empty. The two refused calls pass no duration, and the last passes the largest
  // 128-bit value to reach the cap.
  record_egress(*db_, stdio, "qc_brief", EgressOutcome::Ok, std::nullopt, 12);
  record_egress(*db_, http, "qc_remind", EgressOutcome::Denied, json::parse(R"({"in":"5m"})"),
                std::nullopt);
  record_egress(*db_, http, "", EgressOutcome::Limited, json(nullptr), std::nullopt);
  record_egress(*db_, stdio, "qc_doc_read", EgressOutcome::Error, json::object(),
                std::numeric_limits<unsigned __int128>::max());

  // Read after the calls, so this is the salt their digests were made with. Its 32 random bytes in
  // hexadecimal make 64 characters.
  const std::string salt = one(*db_, "SELECT arg_salt FROM mcp_audit_meta WHERE id = 1");
  ASSERT_EQ(salt.size(), 64u);
  const auto d1 = salted_args_digest(salt, json::parse(R"({"in":"5m"})"));
  const auto d2 = salted_args_digest(salt, json::object());
  // The sizes are those of the compact texts: 11 for {"in":"5m"} and 2 for {}. The last duration
  // is the largest signed 64-bit value.
  const std::vector<std::string> expected = {
      "laptop|laptop|stdio|full|portable|qc_brief|ok|NULL|0|12",
      "cli-7|NULL|http|memory|work|qc_remind|denied|" + *d1.digest + "|11|NULL",
      "cli-7|NULL|http|memory|work||limited|NULL|0|NULL",
      "laptop|laptop|stdio|full|portable|qc_doc_read|error|" + *d2.digest +
          "|2|9223372036854775807",
  };
  EXPECT_EQ(rows(), expected);
  // The first condition holds only for times already in the form datetime() writes, which the text
  // comparison in prune_egress relies on. The second shows that the table filled in the present
  // time.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM mcp_egress_audit "
                      "WHERE at = datetime(at) AND at >= datetime('now', '-1 minute')"),
            "4");
}

TEST_F(AuditDb, MissingSaltRowIsMadeAgain) {
  // With the row gone, the insert inside arg_salt has to make a new salt while record_egress runs.
  exec(*db_, "DELETE FROM mcp_audit_meta");
  const Subject s = Subject::stdio(std::nullopt, "dev", "portable");
  record_egress(*db_, s, "qc_brief", EgressOutcome::Ok, json::object(), 1);
  const std::string salt = one(*db_, "SELECT arg_salt FROM mcp_audit_meta WHERE id = 1");
  EXPECT_EQ(salt.size(), 64u);
  // Finding no other character means that the whole salt is lower-case hexadecimal.
  EXPECT_EQ(salt.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(one(*db_, "SELECT args_digest FROM mcp_egress_audit"),
            *salted_args_digest(salt, json::object()).digest);
  // The salt is read afresh, never rotated.
  auto again = arg_salt(*db_);
  // A second read must give the same salt, or digests of equal arguments would stop matching
  // between rows.
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, salt);
}

TEST_F(AuditDb, FailuresAreDroppedQuietly) {
  const Subject s = Subject::stdio("x", "full", "portable");
  // No salt table: the row stands without a digest.
  exec(*db_, "DROP TABLE mcp_audit_meta");
  // A missing table is an error here, not an empty optional; the call below shows record_egress
  // turning that error into a row without a digest.
  EXPECT_FALSE(arg_salt(*db_));
  record_egress(*db_, s, "qc_brief", EgressOutcome::Ok, json::object(), 3);
  EXPECT_EQ(rows(), std::vector<std::string>{"x|x|stdio|full|portable|qc_brief|ok|NULL|2|3"});
  // No audit table: nothing is written, nothing is thrown or reported.
  exec(*db_, "DROP TABLE mcp_egress_audit");
  record_egress(*db_, s, "qc_brief", EgressOutcome::Ok, json::object(), 3);
  // Called directly, the single steps do report the failure; it is record_egress that keeps it
  // from its caller.
  EXPECT_FALSE(insert_egress_row(*db_, EgressRow{}));
  EXPECT_FALSE(prune_egress(*db_, 30));
}

TEST_F(AuditDb, PruneRemovesRowsPastTheDays) {
  // The times are set by hand, relative to now, so that two rows lie one day to either side of the
  // 30-day cutoff.
  exec(*db_,
       "INSERT INTO mcp_egress_audit (client_id, transport, profile, vault, tool, outcome, at) "
       "VALUES ('old', 'stdio', 'full', 'portable', 'qc_brief', 'ok', datetime('now', '-31 days')),"
       " ('kept', 'stdio', 'full', 'portable', 'qc_brief', 'ok', datetime('now', '-29 days')),"
       " ('new', 'stdio', 'full', 'portable', 'qc_brief', 'ok', datetime('now'))");
  ASSERT_TRUE(prune_egress(*db_, 30));
  EXPECT_EQ(texts(*db_, "SELECT client_id FROM mcp_egress_audit ORDER BY id"),
            (std::vector<std::string>{"kept", "new"}));
}

}  // namespace
}  // namespace orv::tool_call
