// The ledger over a real orv-core.db: evidence gathered from credential,
// OAuth and tool-call rows, rows written and kept by recompute and refresh
// records, and the two readers.
#include "connection_health/ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/core_db.h"
#include "time_util/time_util.h"

namespace orv::connection_health {
namespace {

// Runs the ledger against the database that CoreDbTest opens. The helpers build SQL by joining
// strings without escaping, so names and values given to them must not contain a single quote.
class LedgerTest : public testing::CoreDbTest {
 protected:
  // A fresh file comes with the bundled servers; the cases bring their own.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // Foreign keys are off during the delete so that rows referring to the bundled servers neither
    // block it nor are changed by it. They go back on because a later case depends on the
    // constraint.
    exec("PRAGMA foreign_keys = OFF; DELETE FROM mcp_servers; PRAGMA foreign_keys = ON;");
  }
  void exec(const std::string& sql) {
    auto done = db_->with([&](db::Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(done) << done.error().chain() << "\n" << sql;
  }
  // Gives nothing both for a NULL value and for no row. Other errors come back as "<error: ...>"
  // text, so a broken query shows up in the failed comparison instead of looking like NULL.
  std::optional<std::string> text(const std::string& sql) {
    auto v = db_->with([&](db::Connection& c) { return c.query_optional_text(sql); });
    if (!v && v.error().code() == db::kNoRowsCode) return std::nullopt;
    return v ? *v : std::optional<std::string>("<error: " + v.error().chain() + ">");
  }
  void server(int id, const std::string& name, const std::string& health = "unknown") {
    exec("INSERT INTO mcp_servers (id, name, command, args, health_status) VALUES (" +
         std::to_string(id) + ", '" + name + "', 'x', '[]', '" + health + "')");
  }
  // The two extras must line up and each start with a comma, since they are appended inside the
  // column list and the value list: ", expires_at" goes with ", '123'".
  void credential(int id, const std::string& type, const std::string& extra_columns = "",
                  const std::string& extra_values = "") {
    exec("INSERT INTO server_credentials (server_id, credential_type, credential_value" +
         extra_columns + ") VALUES (" + std::to_string(id) + ", '" + type + "', 'secret-value'" +
         extra_values + ")");
  }
  // at_sql is pasted in as an SQL expression, not quoted as a literal. json('true') stores a real
  // JSON boolean, which json_extract reads as 1; the plain string 'true' would match neither
  // branch of kToolCalls.
  void tool_call(const std::string& server_name, bool ok, const std::string& at_sql, int seq) {
    exec("INSERT INTO turn_events (turn_id, conversation_id, seq, at, kind, content_hash, meta) "
         "VALUES ('t', 'c', " + std::to_string(seq) + ", " + at_sql + ", 'tool/call', 'h', "
         "json_object('server', '" + server_name + "', 'ok', json('" + (ok ? "true" : "false") +
         "')))");
  }
  // Writes the expiry as Unix seconds in decimal; a negative argument gives one already past.
  std::string expiry_in(int seconds) {
    return std::to_string(static_cast<std::int64_t>(time_util::unix_now()) + seconds);
  }
  Result<std::int64_t> recompute() { return recompute_all(*db_); }
  // A read-only connection of its own, as the report and the composer use.
  db::Connection read_only() {
    auto c = db::Connection::open_read_only((dir_.path() / "orv-core.db").string());
    EXPECT_TRUE(c) << c.error().chain();
    return c ? std::move(*c) : db::Connection();
  }
  // Shows the row as "state | expiry | outcome | lifetime | probe". A dash marks a NULL column,
  // which would otherwise turn the whole joined text into NULL, and "(NULL)" marks a missing row.
  std::string row(int id) {
    return text("SELECT state || ' | ' || COALESCE(cred_expires_at,'-') || ' | ' || "
                "COALESCE(refresh_outcome,'-') || ' | ' || COALESCE(cred_lifetime_s,'-') || ' | ' "
                "|| COALESCE(probe_outcome,'-') FROM connection_health WHERE server_id = " +
                std::to_string(id))
        .value_or("(NULL)");
  }
};

// Each server stands for one kind of evidence, and all are graded in a single recompute. The
// ledger is then checked row by row, and a second recompute shows what is rewritten and what is
// kept.
TEST_F(LedgerTest, RecomputeGradesEveryConnectorFromItsRows) {
  const std::string past = expiry_in(-3600);
  server(1, "alpha");
  credential(1, "oauth_access_token", ", expires_at, refresh_last_error",
             ", '" + past + "', 'Refresh skipped [retry_ceiling]'");
  credential(1, "oauth_refresh_token");
  exec("INSERT INTO oauth_configs (server_id, client_id) VALUES (1, 'client')");
  server(2, "beta");
  // An expiry of blanks counts as none, so beta's row below shows a dash for it and the token is
  // not treated as expired.
  credential(2, "bearer_token", ", expires_at", ", '  '");
  tool_call("beta", true, "datetime('now', '-1 day')", 1);
  tool_call("beta", false, "datetime('now', '-2 days')", 2);
  // An older success than the one from a day ago; it must not become last_ok_call_at.
  tool_call("beta", true, "datetime('now', '-40 days')", 3);
  server(3, "gamma");  // only a refresh token: no graded credential
  credential(3, "oauth_refresh_token");
  server(4, "delta");
  // A configuration row makes delta a connector, but its blank client id counts as missing, which
  // gives "unconfigured".
  exec("INSERT INTO oauth_configs (server_id, client_id) VALUES (4, '   ')");
  server(5, "epsilon");  // no credential, no OAuth: not a connector
  tool_call("epsilon", true, "datetime('now')", 4);
  server(6, "zeta", "healthy");
  // The expired key with two failures disagrees with the "healthy" status on the server's row, and
  // that is what makes zeta "contradicted".
  credential(6, "api_key", ", expires_at, refresh_failures, refresh_last_error",
             ", '" + past + "', 2, 'timeout'");
  // A probe and a lifetime written by others survive the recompute.
  exec("INSERT INTO connection_health (server_id, state, cred_lifetime_s, probe_outcome, "
       "computed_at) VALUES (6, 'idle', 3600, 'unreachable', '2020-01-01 00:00:00')");

  db::Connection ro = read_only();
  auto gathered = gather_evidence(ro);
  ASSERT_TRUE(gathered) << gathered.error().chain();
  std::vector<std::string> names;
  for (const auto& e : *gathered) names.push_back(e.name);
  // The order is by name, not id: delta (4) comes before gamma (3). Epsilon is absent, since a
  // tool call alone does not make a connector.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "delta", "gamma", "zeta"}));

  auto written = recompute();
  ASSERT_TRUE(written) << written.error().chain();
  EXPECT_EQ(*written, 5);

  // The expiry went in as Unix seconds but the ledger holds UTC date text, so SQLite converts the
  // same number for the comparison.
  const std::string past_text = *text("SELECT datetime(" + past + ", 'unixepoch')");
  // The expired token comes with a refresh token and a client id, so it is graded as refreshing
  // and not as needing a sign-in. The bracketed word in the stored error becomes the part after
  // "skipped:".
  EXPECT_EQ(row(1), "expired-refreshing | " + past_text + " | skipped:retry_ceiling | - | -");
  EXPECT_EQ(row(2), "alive | - | - | - | -");
  // The instants as the calls stored them (a second may have passed since).
  const std::string ok_at = *text("SELECT at FROM turn_events WHERE seq = 1");
  const std::string err_at = *text("SELECT at FROM turn_events WHERE seq = 2");
  EXPECT_EQ(text("SELECT reason FROM connection_health WHERE server_id = 2"),
            "credential valid; last ok call " + ok_at);
  EXPECT_EQ(text("SELECT last_ok_call_at || ' ' || last_err_call_at FROM connection_health WHERE server_id = 2"),
            ok_at + " " + err_at);
  EXPECT_EQ(row(3), "unknown | - | - | - | -");
  EXPECT_EQ(row(4), "unconfigured | - | - | - | -");
  EXPECT_EQ(row(5), "(NULL)");
  // The state, expiry and outcome are new, while 3600 and "unreachable" are the seeded values that
  // kUpsert leaves alone.
  EXPECT_EQ(row(6), "contradicted | " + past_text + " | failed:2 | 3600 | unreachable");
  EXPECT_EQ(text("SELECT COUNT(*) FROM connection_health WHERE computed_at = '2020-01-01 00:00:00'"),
            "0");

  // A probe "ok" takes effect on the next recompute; a repeated recompute
  // rewrites the rows it wrote.
  exec("DELETE FROM turn_events WHERE json_extract(meta, '$.server') = 'beta'");
  // With beta's calls deleted, the probe is the only sign of life left, so the state drops from
  // "alive" to "idle-verified".
  exec("UPDATE connection_health SET probe_outcome = 'ok' WHERE server_id = 2");
  ASSERT_EQ(recompute().value_or(-1), 5);
  EXPECT_EQ(row(2), "idle-verified | - | - | - | ok");
  // A missing piece of evidence overwrites the old value with NULL, so the ledger does not keep a
  // call time that is no longer backed by an event.
  EXPECT_EQ(text("SELECT COALESCE(last_ok_call_at, 'NULL') FROM connection_health WHERE server_id = 2"),
            "NULL");
}

TEST_F(LedgerTest, RefreshRecordCreatesAnUnknownRowThatRecomputeTakesOver) {
  server(1, "alpha");
  credential(1, "oauth_access_token", ", expires_at", ", '" + expiry_in(7200) + "'");
  record_refreshed(*db_, 1, 3600);
  EXPECT_EQ(row(1), "unknown | - | refreshed | 3600 | -");
  EXPECT_EQ(text("SELECT COALESCE(reason, 'NULL') FROM connection_health WHERE server_id = 1"),
            "NULL");
  // The second record takes the conflict branch: the lifetime moves from 3600 to 1800 and no
  // second row appears.
  record_refreshed(*db_, 1, 1800);
  EXPECT_EQ(row(1), "unknown | - | refreshed | 1800 | -");

  ASSERT_EQ(recompute().value_or(-1), 1);
  // The expiry depends on the clock, so only the two ends of the row are compared; "idle | " is
  // seven characters long.
  EXPECT_EQ(row(1).substr(0, 7), "idle | ");
  // The recompute cleared "refreshed", because this credential has no failure or error to derive
  // an outcome from. The lifetime from the refresh record stays.
  EXPECT_TRUE(row(1).ends_with(" | - | 1800 | -")) << row(1);

  // An unknown server id breaks the foreign key: dropped, nothing thrown.
  exec("PRAGMA foreign_keys = ON");
  record_refreshed(*db_, 999, 60);
  EXPECT_EQ(row(999), "(NULL)");
}

TEST_F(LedgerTest, RecomputeWithoutConnectorsAndItsErrorText) {
  server(1, "alpha");
  // A registered server with neither a credential nor an OAuth configuration is no connector, so
  // the count is 0 and no row is written.
  ASSERT_EQ(recompute().value_or(-1), 0);
  EXPECT_EQ(text("SELECT COUNT(*) FROM connection_health"), "0");

  // The server list needs this table, so its query cannot be prepared and the whole recompute
  // fails. Errors in the lookups for a single server would only leave evidence absent.
  exec("DROP TABLE oauth_configs");
  auto failed = recompute();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "connection_health recompute: no such table: oauth_configs");
}

TEST_F(LedgerTest, ReadLedgerJoinsNamesAndSkipsUnreadableRows) {
  // Opened before the rows exist and used again after they are written, so the second read also
  // shows that a long-lived reader sees later commits.
  db::Connection ledger_reader = read_only();
  auto empty = read_ledger(ledger_reader);
  ASSERT_TRUE(empty) << empty.error().chain();
  EXPECT_TRUE(empty->empty());

  server(1, "beta");
  server(2, "alpha");
  server(3, "gamma");
  // Row 44 has lost its server (written while foreign keys were off).
  exec("PRAGMA foreign_keys = OFF; "
       "INSERT INTO connection_health (server_id, state, reason, cred_lifetime_s, computed_at) "
       "VALUES (1, 'idle', 'r', 60, 'now1'), (2, 'alive', NULL, NULL, 'now2'), "
       "(3, x'ff00', NULL, NULL, 'now3'), (44, 'idle', NULL, NULL, 'orphan'); "
       "PRAGMA foreign_keys = ON;");
  auto rows = read_ledger(ledger_reader);
  ASSERT_TRUE(rows) << rows.error().chain();
  // Two of the four rows remain. Row 3 holds a blob as its state, which does not read as text, and
  // row 44 has no registered name. The ids run against the alphabet, so alpha coming first shows
  // the sort by name.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].name, "alpha");
  EXPECT_EQ((*rows)[0].reason, std::nullopt);
  EXPECT_EQ((*rows)[1].name, "beta");
  EXPECT_EQ((*rows)[1].server_id, 1);
  EXPECT_EQ((*rows)[1].cred_lifetime_s, 60);
  EXPECT_EQ((*rows)[1].computed_at, "now1");

  exec("DROP TABLE connection_health");
  db::Connection fresh = read_only();
  EXPECT_FALSE(read_ledger(fresh));
}

TEST_F(LedgerTest, ReconnectNoticeNamesEveryRowThatNeedsASignIn) {
  struct Ledger {
    std::string name;
    std::string state;
    std::optional<std::string> expires;
  };
  struct Case {
    const char* what;
    std::vector<Ledger> rows;
    std::optional<std::string> notice;
  };
  // In the last case "d" has the earliest expiry of all, but its state "expired-refreshing" needs
  // no sign-in, so it adds neither to the count nor to the date.
  const std::vector<Case> cases = {
      {"nothing expired", {{"alpha", "idle", std::nullopt}}, std::nullopt},
      {"one server, named twice",
       {{"alpha", "expired-reconnect", "2025-03-05 10:00:00"}, {"beta", "alive", std::nullopt}},
       "alpha needs you to sign in again (oldest expired 2025-03-05): alpha \u2192 Connect page"},
      {"two without expiry, a contradicted one included",
       {{"beta", "contradicted", std::nullopt}, {"alpha", "expired-reconnect", std::nullopt}},
       "2 connectors need you to sign in again: alpha, beta \u2192 Connect page"},
      {"the oldest expiry of those that have one",
       {{"a", "expired-reconnect", "2025-04-01 00:00:00"},
        {"b", "expired-reconnect", std::nullopt},
        {"c", "contradicted", "2025-01-09 23:59:59"},
        {"d", "expired-refreshing", "2024-01-01 00:00:00"}},
       "3 connectors need you to sign in again (oldest expired 2025-01-09): a, b, c \u2192 Connect "
       "page"},
  };
  for (const Case& c : cases) {
    // Both tables are emptied because each case numbers its servers from 1 again.
    exec("DELETE FROM connection_health; DELETE FROM mcp_servers;");
    int id = 0;
    for (const Ledger& r : c.rows) {
      server(++id, r.name);
      exec("INSERT INTO connection_health (server_id, state, cred_expires_at, computed_at) VALUES (" +
           std::to_string(id) + ", '" + r.state + "', " +
           (r.expires ? "'" + *r.expires + "'" : std::string("NULL")) + ", 'x')");
    }
    db::Connection ro = read_only();
    EXPECT_EQ(reconnect_notice(ro), c.notice) << c.what;
  }

  // An empty in-memory database has no ledger table, so preparing the query fails and the caller
  // simply gets no notice.
  auto bare = db::Connection::open(":memory:", db::kReadWrite | db::kCreate);
  ASSERT_TRUE(bare);
  EXPECT_EQ(reconnect_notice(*bare), std::nullopt);
}

TEST_F(LedgerTest, ReconnectNoticeIsCutAfter240Characters) {
  // Two names: 57 characters of notice around them. The second name is
  // two-byte characters, so only a count of characters sees 240.
  const auto notice_for = [&](std::size_t second_length) {
    exec("DELETE FROM connection_health; DELETE FROM mcp_servers;");
    std::string first;
    // Two bytes per character. These bytes sort after 'b', so this name is listed second although
    // its server has id 1.
    for (int i = 0; i < 91; ++i) first += "\u00e9";
    server(1, first);
    server(2, std::string(second_length, 'b'));
    exec("INSERT INTO connection_health (server_id, state, computed_at) VALUES "
         "(1, 'expired-reconnect', 'x'), (2, 'expired-reconnect', 'x')");
    db::Connection ro = read_only();
    return reconnect_notice(ro).value_or("");
  };
  const auto chars = [](const std::string& s) {
    std::size_t n = 0;
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
    return n;
  };
  // 57 + 91 + 92 = 240 characters, exactly the limit, so nothing is cut. In bytes it is already
  // well above 240.
  const std::string whole = notice_for(92);
  EXPECT_EQ(chars(whole), 240u);
  EXPECT_TRUE(whole.ends_with("\u2192 Connect page")) << whole;

  // One more 'b' makes 241. The first 237 characters lose the final "page", and the ellipsis
  // brings the total to 238.
  const std::string cut = notice_for(93);
  EXPECT_EQ(chars(cut), 238u);
  EXPECT_TRUE(cut.ends_with("\u00e9 \u2192 Connect \u2026")) << cut;
  EXPECT_TRUE(cut.starts_with("2 connectors need you to sign in again: bbb")) << cut;
}

}  // namespace
}  // namespace orv::connection_health
