// The `mcp` reports from hand-made rows: column layout, the limit cells,
// the missing-vault notes and the JSON keys.
#include "cli/mcp/reports.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::cli::mcp {
namespace {

using assistant_clients::McpClientRow;

// The two empty fields are last_seen_at and revoked_at, so a row built here prints as "never" and
// "active" until a test sets them. The limit goes through as stored: nullopt means none was set,
// which is not the same as 0.
McpClientRow client(std::string id, std::optional<std::int64_t> limit, std::string vault = "portable") {
  return {id, "Label", "memory", std::move(vault), "2026-03-01 10:00:00", std::nullopt, std::nullopt, limit};
}

class Reports : public ::testing::Test {
 protected:
  // Times in the tables go through a time zone, so the tests pin it to UTC. With that, the stored
  // "2026-03-01 10:00:00" comes out with the same digits on a machine in any zone.
  void SetUp() override { env_.set("ORV_TZ", "UTC"); }
  orv::testing::EnvGuard env_;
};

// Each stored limit is checked in the table cell and in two JSON keys, one keeping the stored
// value and one giving the limit in force. No limit and a negative one both mean 120, but only the
// unset one gets the star. Zero means unlimited, which JSON shows as null. Values above 4294967295
// are capped there in the cell and the effective key, while the stored key still says 5000000000.
TEST_F(Reports, ClientLimitsInBothForms) {
  const struct {
    std::optional<std::int64_t> stored;
    const char* cell;
    nlohmann::json stored_json;
    nlohmann::json effective;
  } cases[] = {
      {std::nullopt, "120/min*", nullptr, 120},
      {0, "unlimited", 0, nullptr},
      {30, "30/min", 30, 30},
      {1, "1/min", 1, 1},
      {-1, "120/min", -1, 120},
      {5000000000, "4294967295/min", 5000000000, 4294967295},
      {4294967295, "4294967295/min", 4294967295, 4294967295},
      {4294967296, "4294967295/min", 4294967296, 4294967295},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    const McpClientRow row = client("cursor", c.stored);
    const std::string text = clients_text({row}, std::nullopt);
    // The needle spans the end of one column and the start of the next. Its leading space keeps
    // "1/min" from matching inside a longer number, and the padding before "never" keeps "120/min"
    // from matching "120/min*". A 14-character cell such as "4294967295/min" overflows the 12 and
    // is followed by a single space.
    EXPECT_NE(text.find(fmt::format(" {:<12} never", c.cell)), std::string::npos) << text;
    const nlohmann::json json = client_json(row, std::nullopt);
    EXPECT_EQ(json["rate_limit_per_min"], c.stored_json);
    EXPECT_EQ(json["effective_rate_limit_per_min"], c.effective);
  }
}

// Comparing the whole dump pins the key names, their order and the value types at once, so a key
// added, renamed or moved fails here. The "revoked" flag follows from revoked_at: true when it
// holds a time, false when it is null.
TEST_F(Reports, ClientRecordHasElevenMembersInNameOrder) {
  McpClientRow revoked = client("cursor", 30, "team");
  revoked.last_seen_at = "2026-03-02 11:12:13";
  revoked.revoked_at = "2026-03-03 00:00:00";
  EXPECT_EQ(client_json(revoked, std::set<std::string>{"team"}).dump(),
            "{\"client_id\":\"cursor\",\"created_at\":\"2026-03-01 10:00:00\","
            "\"effective_rate_limit_per_min\":30,\"label\":\"Label\","
            "\"last_seen_at\":\"2026-03-02 11:12:13\",\"profile\":\"memory\","
            "\"rate_limit_per_min\":30,\"revoked\":true,\"revoked_at\":\"2026-03-03 00:00:00\","
            "\"vault\":\"team\",\"vault_exists\":true}");
  // Absent values stay in the record as null instead of dropping out, so a reader finds the same
  // keys for a fresh client as for a revoked one.
  EXPECT_EQ(client_json(client("fresh", std::nullopt), std::nullopt).dump(),
            "{\"client_id\":\"fresh\",\"created_at\":\"2026-03-01 10:00:00\","
            "\"effective_rate_limit_per_min\":120,\"label\":\"Label\",\"last_seen_at\":null,"
            "\"profile\":\"memory\",\"rate_limit_per_min\":null,\"revoked\":false,"
            "\"revoked_at\":null,\"vault\":\"portable\",\"vault_exists\":null}");
}

// There are three answers: no set at all gives nullopt (not checked), while an empty set gives
// false (checked and not found). Names match byte for byte, so a different case, a trailing space,
// a shorter name or an accented capital is a miss. The empty name gets no special treatment and is
// found when the set holds it.
TEST(FilterContains, NoSetMeansNoCheck) {
  const struct {
    KnownVaults names;
    const char* name;
    std::optional<bool> found;
  } cases[] = {
      {std::nullopt, "team", std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::set<std::string>{}, "team", false},
      {std::set<std::string>{}, "", false},
      {std::set<std::string>{"Team", "TEAM", "team ", "tea"}, "team", false},
      {std::set<std::string>{"alpha", "team"}, "team", true},
      {std::set<std::string>{"\xc3\xa9quipe"}, "\xc3\x89quipe", false},
      {std::set<std::string>{""}, "", true},
  };
  // Both sides are optionals, so this comparison tells "not checked" from "not found"; testing
  // only for truth would let the two be mixed up.
  for (const auto& c : cases) EXPECT_EQ(filter_contains(c.names, c.name), c.found) << c.name;
}

// The three answers of filter_contains as the JSON shows them: null when no vault set was given,
// otherwise true or false for an exact match.
TEST_F(Reports, ClientVaultExistsMatchesExactly) {
  const struct {
    const char* vault;
    KnownVaults known;
    nlohmann::json exists;
  } cases[] = {
      {"team", std::nullopt, nullptr},
      {"team", std::set<std::string>{}, false},
      {"team", std::set<std::string>{"Team", "TEAM", "team "}, false},
      {"team", std::set<std::string>{"alpha", "team"}, true},
      {"", std::set<std::string>{""}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vault);
    EXPECT_EQ(client_json(client("cursor", std::nullopt, c.vault), c.known)["vault_exists"], c.exists);
  }
}

TEST_F(Reports, ClientsTableAndNotes) {
  McpClientRow cursor = client("cursor", std::nullopt, "team");
  // At 40 characters the label is wider than its 24-character column. The table does not cut it,
  // so the rest of that row moves 16 places to the right, as the expected text shows.
  cursor.label = "A label well past twenty-four characters";
  cursor.last_seen_at = "2026-03-02 11:12:13";
  cursor.revoked_at = "2026-03-03 00:00:00";
  const std::vector<McpClientRow> rows{cursor, client("vscode", 0)};
  // Neither "team" nor "portable" is in this set, so both rows get the missing mark. The note
  // lists the names as "alpha, zeta" because a std::set iterates in sorted order, whatever order
  // it was filled in.
  const std::set<std::string> known{"zeta", "alpha"};
  EXPECT_EQ(clients_text(rows, known),
            "CLIENT             LABEL                    PROFILE    VAULT                      LIMIT        "
            "LAST SEEN            STATE\n"
            "cursor             A label well past twenty-four characters memory     team (missing!)            "
            "120/min*     2026-03-02 11:12:13  revoked\n"
            "vscode             Label                    memory     portable (missing!)        unlimited    "
            "never                active\n"
            "\n* default \u2014 set per client with: mcp install <client> --http --rate-limit N (0 = unlimited)\n"
            "! (missing!) \u2014 no such vault: that client reads NOTHING. It is not a leak,\n"
            "  but it is not the confinement the row claims either. Existing vaults:\n"
            "    alpha, zeta\n"
            "  Re-point it with: mcp install <client> --http --vault <name>\n");
  // An empty set still counts as a check that was made: the vaults are reported missing, and a
  // hint to create one stands where the names would be.
  EXPECT_NE(clients_text(rows, std::set<std::string>{}).find("    (none \u2014 create one: mem vault create <name>)\n"),
            std::string::npos);
  // Without a set nothing can be called missing, so neither the cells nor the notes may contain
  // the word.
  EXPECT_EQ(clients_text(rows, std::nullopt).find("missing"), std::string::npos);
  // With no clients a single line replaces the header, the rows and the notes, even though vault
  // names were passed.
  EXPECT_EQ(clients_text({}, known), "No registered clients. `mcp install <client> --http` mints one.\n");

  // Only "team" is known here, so the first row's vault exists and the second row's "portable"
  // does not. The indexes rely on the output keeping the order of the input rows.
  const auto json = util::parse_json(clients_json(rows, std::set<std::string>{"team"})).value();
  EXPECT_EQ(json["clients"][0]["vault_exists"], true);
  EXPECT_EQ(json["clients"][0]["revoked"], true);
  EXPECT_EQ(json["clients"][1]["vault_exists"], false);
  EXPECT_EQ(json["clients"][1]["last_seen_at"], nullptr);
  EXPECT_EQ(util::parse_json(clients_json(rows, std::nullopt)).value()["clients"][0]["vault_exists"], nullptr);
  // An empty list keeps its "clients" key, so a reader can go through the array without first
  // testing for it.
  EXPECT_EQ(clients_json({}, known), "{\n  \"clients\": []\n}\n");
}

TEST_F(Reports, AuditCallsTextAndJson) {
  mcp_audit::AuditRow ok{1, "cursor", "Cursor", "http", "memory", "portable", "qc_memory_search",
                         "ok", "abc", 12, 5, "2026-03-01 10:00:00"};
  // The row with the gaps: no label, no digest, no duration and a time that cannot be parsed. The
  // table prints such a time as it stands and a dash for the missing duration.
  mcp_audit::AuditRow denied{2, "unattributed-stdio", std::nullopt, "stdio", "memory", "portable",
                             "qc_remind", "denied", std::nullopt, 0, std::nullopt, "not a time"};
  // The call with id 2 comes first and stays first in the expected text, so the report does not
  // sort the rows itself.
  const std::vector<mcp_audit::AuditRow> rows{denied, ok};
  const std::string header =
      "WHEN                 CLIENT               VIA     TOOL                         OUTCOME       MS\n";
  const std::string lines =
      "not a time           unattributed-stdio   stdio   qc_remind                    denied         -\n"
      "2026-03-01 10:00:00  cursor               http    qc_memory_search             ok             5\n";
  const std::string footer = "\nArguments are never stored, only a salted digest. Kept 30 days.\n";
  // One of the two rows has the outcome "denied", hence the count of 1. The flag is the only
  // difference from the next check: when it is true the rows and footer stay the same and the
  // refused line goes away, since it would only point to the view already shown.
  EXPECT_EQ(audit_text(rows, false),
            header + lines +
                "\n1 call(s) refused by a profile \u2014 `mcp audit --denied` for just those.\n" + footer);
  EXPECT_EQ(audit_text(rows, true), header + lines + footer);
  EXPECT_EQ(audit_text({}, false),
            "No egress calls recorded.\n"
            "Attached clients show up here as soon as they call a tool: orv-core mcp clients\n");
  // The flag also changes the wording for an empty result, so finding no refused calls does not
  // read as finding no calls. Only the start of the text is pinned.
  EXPECT_TRUE(audit_text({}, true).starts_with("No egress calls recorded that a profile refused.\n"));

  // The JSON passes the unparsable time through unchanged and writes null for the missing label,
  // digest and duration, where the table prints a dash for the duration.
  EXPECT_EQ(audit_json({denied}),
            "{\n  \"calls\": [\n    {\n      \"arg_bytes\": 0,\n      \"args_digest\": null,\n"
            "      \"at\": \"not a time\",\n      \"client_id\": \"unattributed-stdio\",\n"
            "      \"duration_ms\": null,\n      \"id\": 2,\n      \"label\": null,\n"
            "      \"outcome\": \"denied\",\n      \"profile\": \"memory\",\n      \"tool\": \"qc_remind\",\n"
            "      \"transport\": \"stdio\",\n      \"vault\": \"portable\"\n    }\n  ]\n}\n");
  EXPECT_EQ(audit_json({}), "{\n  \"calls\": []\n}\n");
}

TEST_F(Reports, AuditSummary) {
  const std::vector<mcp_audit::AuditSummaryRow> rows{{"cursor", "ok", 12}, {"cursor", "limited", 1}};
  EXPECT_EQ(summary_text(rows),
            "CLIENT                   OUTCOME    CALLS\n"
            "cursor                   ok         12\n"
            "cursor                   limited    1\n");
  // The text form swaps its header for one sentence when there are no rows, while the JSON form
  // keeps both keys with an empty "summary".
  EXPECT_EQ(summary_text({}), "No egress calls in the last 30 days.\n");
  EXPECT_EQ(summary_json({}), "{\n  \"retention_days\": 30,\n  \"summary\": []\n}\n");
  // This compares parsed objects, so key order and spacing play no part; the exact text is pinned
  // only for the empty summary above.
  EXPECT_EQ(util::parse_json(summary_json(rows)).value()["summary"][1],
            (nlohmann::json{{"client_id", "cursor"}, {"count", 1}, {"outcome", "limited"}}));
}

// The rows are neither sorted, filtered nor corrected: "zed" stays ahead of "abc", and an empty
// client, an empty outcome and a count of -3 all come through as given.
TEST_F(Reports, AuditSummaryRowsKeepTheirOrder) {
  EXPECT_EQ(audit_summary_rows({}).dump(), "[]");
  const std::vector<mcp_audit::AuditSummaryRow> rows{{"zed", "ok", 12}, {"", "denied", -3}, {"abc", "", 0}};
  EXPECT_EQ(audit_summary_rows(rows).dump(),
            "[{\"client_id\":\"zed\",\"count\":12,\"outcome\":\"ok\"},"
            "{\"client_id\":\"\",\"count\":-3,\"outcome\":\"denied\"},"
            "{\"client_id\":\"abc\",\"count\":0,\"outcome\":\"\"}]");
}

// The flag tells whether an active client was found. False still gives well-formed JSON with "ok"
// false, and its text says there was nothing to revoke. The vault warning has no line end, unlike
// the other texts here, so its caller has to supply one.
TEST_F(Reports, RevokeAndVaultWarning) {
  EXPECT_EQ(revoke_json("cursor", false), "{\"client_id\":\"cursor\",\"ok\":false}\n");
  EXPECT_EQ(revoke_text("cursor", true),
            "Revoked cursor \u2014 its token is dead. Every other client is unaffected.\n"
            "Re-attach with: orv-core mcp install cursor --http\n");
  EXPECT_EQ(revoke_text("x", false), "No active client 'x' \u2014 nothing to revoke.\n");
  EXPECT_EQ(vault_warning("team", {}),
            "! warning: no vault named 'team'. This client will read NOTHING from memory.\n"
            "  It fails closed, so nothing leaks - but nothing is disclosed either.\n"
            "  Existing vaults: (none)\n"
            "  Create it with:  orv-core mem vault create team --tags PREF");
}

}  // namespace
}  // namespace orv::cli::mcp
