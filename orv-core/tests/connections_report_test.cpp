// `connections` run through the built orv-core on a core database the test
// fills: the table and JSON forms, the ledger comparison, and exit code 2
// with its notice when a connector is contradicted.
#include <gtest/gtest.h>

#include <string>

#include "db/database.h"
#include "support/orv_binary.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

const std::string kTitle =
    "Connections \u2014 state derived from the credential row, the OAuth config, and 30 days of "
    "tool calls\n\n"
    "connector     state               expires               fail  last ok call         health    "
    "ledger          reason\n";

// The rule character takes three bytes in UTF-8, so it is appended as a string 115 times; the fill
// constructor of std::string repeats a single char and could not build it.
std::string rule115() {
  std::string rule;
  for (int i = 0; i < 115; ++i) rule += "\u2500";
  return rule + "\n";
}

// Each case fills a fresh core database through exec, then runs the built binary on that file and
// compares its output, errors and exit code. Cases that add or drop anything reset db_ before the
// run, and from then on exec and text must not be called, as both go through db_.
class ConnectionsReport : public ::testing::Test {
 protected:
  // Foreign keys are switched off just for the delete, so rows that refer to the bundled servers
  // neither block it nor get changed by it. They are on again before a case inserts its own rows.
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    // The bundled servers of a fresh file are no connectors; the cases bring their own.
    exec("PRAGMA foreign_keys = OFF; DELETE FROM mcp_servers; PRAGMA foreign_keys = ON;");
  }
  // Takes several statements in one string. The SQL is added to the failure message because the
  // batches differ from case to case.
  void exec(const std::string& sql) {
    auto done = db_->with([&](db::Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(done) << done.error().chain() << "\n" << sql;
  }
  // A failed query, a missing row and a NULL all come back as the empty string.
  std::string text(const std::string& sql) {
    auto v = db_->with([&](db::Connection& c) { return c.query_optional_text(sql); });
    return v && *v ? **v : "";
  }
  // Fixing the zone keeps the expected dates the same on every machine: 1700000000 is 2023-11-14
  // 22:13:20 in UTC, but already 15 November two hours further east.
  RunResult run(std::vector<std::string> args) {
    RunOptions options = in_project(dir_.path());
    options.env.emplace_back("TZ", "UTC");
    return run_orv(args, options);
  }
  TempDir dir_;
  db::DatabasePtr db_;
};

// Having nothing to grade is not a failure, so both forms exit with 0 and leave standard error
// empty. The table still prints its title and rule, and the JSON still has all its keys, with an
// empty rows array.
TEST_F(ConnectionsReport, NoConnectorIsReportedAsNothingToGrade) {
  const RunResult table = run({"connections"});
  EXPECT_EQ(table.code, 0) << table.err;
  EXPECT_EQ(table.err, "");
  EXPECT_EQ(table.out, kTitle + rule115() +
                           "\nNo connector has a credential row or an OAuth config \u2014 nothing "
                           "to grade (unknown, not clean).\n");

  const RunResult json = run({"connections", "--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\n  \"contradicted\": 0,\n  \"ledger_rows\": 0,\n  \"needs_person\": 0,\n  \"rows\": "
            "[],\n  \"schema_version\": 1,\n  \"unknown\": 0\n}\n");
}

// Server 1 is marked healthy on an expired key, which is the contradiction. Server 2 has a
// credential without expiry and a recent good call, so it is alive. Server 3 has expired with no
// health claim to contradict, so it needs a new sign-in. Server 4 has neither credential nor OAuth
// config and gets no row.
TEST_F(ConnectionsReport, ContradictedConnectorEndsWithExitCodeTwo) {
  // An hour ago lies well inside the 30 days of calls the report looks at. The text is kept
  // because the same string must appear in the table and the JSON.
  const std::string at = text("SELECT datetime('now', '-1 hour')");
  exec(R"sql(
    INSERT INTO mcp_servers (id, name, command, args, health_status) VALUES
      (1, 'a-twenty-char-server', 'x', '[]', 'healthy'),
      (2, 'beta', 'x', '[]', 'unknown'),
      (3, 'gamma', 'x', '[]', 'unknown'),
      (4, 'orphan', 'x', '[]', 'unknown');
    INSERT INTO server_credentials (server_id, credential_type, credential_value, expires_at,
                                    refresh_failures, refresh_last_error) VALUES
      (1, 'api_key', 'k', '1700000000', 0, NULL),
      (2, 'bearer_token', 'k', NULL, 0, NULL),
      (3, 'bearer_token', 'k', '1700000000', 3, 'timeout');
    INSERT INTO connection_health (server_id, state, computed_at) VALUES
      (1, 'contradicted', 'x'), (2, 'idle', 'x'), (4, 'alive', 'x');
  )sql");
  // The call is tied to its connector by the server name in meta, not by an id. It gives beta its
  // last ok call.
  exec("INSERT INTO turn_events (turn_id, conversation_id, seq, at, kind, content_hash, meta) "
       "VALUES ('t', 'c', 1, '" + at + "', 'tool/call', 'h', "
       "'{\"server\":\"beta\",\"ok\":true}')");
  db_.reset();

  const std::string renew =
      "cannot be renewed automatically \u2014 it has to be re-issued by the provider";
  const std::string sign_in =
      "needs you to sign in again (expired 14 Nov); refresh impossible: ";
  // The notice goes to standard error, so standard output stays plain table or parseable JSON even
  // with exit code 2.
  const std::string contradicted_notice =
      "connections: 1 row(s) CONTRADICTED \u2014 health_status and the credential row disagree "
      "about the same connector.\n";

  const RunResult table = run({"connections"});
  EXPECT_EQ(table.code, 2);
  EXPECT_EQ(table.err, contradicted_notice);
  // The 20-character name is cut to 13 characters and an ellipsis, filling the 14-wide column with
  // no gap before the state. The ledger count of 3 includes the row of orphan, which is not
  // listed, while gamma has no ledger row and shows none.
  EXPECT_EQ(table.out,
            kTitle + rule115() +
                "a-twenty-char\u2026contradicted        2023-11-14 22:13:20      0  \u2014        "
                "            healthy   agrees          health_status says healthy, but " +
                sign_in + "a api key " + renew + "\n" +
                "beta          alive               \u2014                        0  " + at +
                "  unknown   stale (idle)    credential valid; last ok call " + at + "\n" +
                "gamma         expired-reconnect   2023-11-14 22:13:20      3  \u2014           "
                "         unknown   none            " + sign_in + "a bearer token " + renew +
                "\n\n"
                "3 connector(s) \u00b7 1 need you to sign in again \u00b7 1 contradicted \u00b7 0 "
                "unknown \u00b7 ledger rows: 3\n"
                "Reconnect at the Connect page: gamma\n");

  // The JSON form keeps what the table shortens or words differently: the full server name, the
  // raw credential type, and null where the table prints a dash.
  const RunResult json = run({"connections", "--json"});
  EXPECT_EQ(json.code, 2);
  EXPECT_EQ(json.err, contradicted_notice);
  const nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["needs_person"], 1);
  EXPECT_EQ(report["ledger_rows"], 3);
  ASSERT_EQ(report["rows"].size(), 3u);
  const nlohmann::json& first = report["rows"][0];
  EXPECT_EQ(first["name"], "a-twenty-char-server");
  EXPECT_EQ(first["state"], "contradicted");
  // The contradicted row does not count as needing a person, although its reason speaks of signing
  // in; gamma alone makes up the total of 1.
  EXPECT_EQ(first["needs_person"], false);
  EXPECT_EQ(first["credential"], "api_key");
  EXPECT_EQ(first["expires_at"], "2023-11-14 22:13:20");
  EXPECT_EQ(first["last_ok_call_at"], nullptr);
  EXPECT_EQ(report["rows"][1]["ledger"], "stale (idle)");
  EXPECT_EQ(report["rows"][1]["last_ok_call_at"], at);
  EXPECT_EQ(report["rows"][2]["refresh_failures"], 3);
  EXPECT_EQ(report["rows"][2]["needs_person"], true);
  // Keys in byte order, two blanks a level.
  EXPECT_TRUE(json.out.starts_with("{\n  \"contradicted\": 1,\n  \"ledger_rows\": 3,\n")) << json.out;
  EXPECT_NE(json.out.find("\n    {\n      \"credential\": \"api_key\",\n      \"expires_at\""),
            std::string::npos)
      << json.out;
}

// An OAuth config without a credential row is enough to make solo a connector, in state
// unconfigured. The missing ledger table is read as zero rows and does not fail the command, and
// the NULL health status prints as a dash.
TEST_F(ConnectionsReport, WithoutALedgerTableEveryRowIsNone) {
  exec(R"sql(
    INSERT INTO mcp_servers (id, name, command, args, health_status) VALUES (1, 'solo', 'x', '[]', NULL);
    INSERT INTO oauth_configs (server_id, client_id) VALUES (1, 'c');
    DROP TABLE connection_health;
  )sql");
  db_.reset();
  const RunResult table = run({"connections"});
  EXPECT_EQ(table.code, 0) << table.err;
  // The leading newline ties the match to the start of a row, and the reason is checked only up to
  // its first words.
  EXPECT_NE(table.out.find("\nsolo          unconfigured        \u2014                        0  "
                           "\u2014                    \u2014         none            OAuth is "
                           "configured"),
            std::string::npos)
      << table.out;
  EXPECT_TRUE(table.out.ends_with(
      "1 connector(s) \u00b7 0 need you to sign in again \u00b7 0 contradicted \u00b7 0 unknown "
      "\u00b7 ledger rows: 0\n"
      "The ledger has no rows yet \u2014 it is written by the daemon's OAuth sweep every 5 "
      "minutes.\n"))
      << table.out;
}

// Unlike the ledger, this table is required. The command exits with 1, distinct from the 2 for a
// contradiction, and prints no part of the table.
TEST_F(ConnectionsReport, AServerListThatCannotBeReadFailsTheCommand) {
  exec("DROP TABLE oauth_configs");
  db_.reset();
  const RunResult r = run({"connections"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: gathering connector evidence: no such table: oauth_configs\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace orv::testing
