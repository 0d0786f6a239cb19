// The findings store on a real, migrated orv-core.db: ids, the upsert's
// refusals and its renewal of a row, the listing order, the resolutions and
// the 30-day expiry.
#include "loops/findings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/core_db.h"

namespace orv::loops::findings {
namespace {

// The defaults make a finding that upsert_finding accepts, so a test changes just the argument it
// is about. Loop, subject and bucket feed the id: two calls with the same three give the same row,
// while severity, title and evidence can differ without changing it.
LoopFinding finding(std::string subject, std::string bucket = "2026-03-01",
                    std::string severity = "info", std::string loop = "staleness") {
  return LoopFinding{.loop_name = std::move(loop),
                     .subject = std::move(subject),
                     .bucket = std::move(bucket),
                     .severity = std::move(severity),
                     .title = "t",
                     .detail = "d",
                     .evidence_json = R"({"n":1})"};
}

// Writes go through the store's own calls, but rows are read back with plain SQL, because
// list_open_findings shows open rows only and the tests must also see resolved, expired and
// acknowledged ones.
class FindingsStore : public testing::CoreDbTest {
 protected:
  // EXPECT is used because gtest's ASSERT macros return without a value and so need a void
  // function. After a refusal the test goes on with an empty id.
  std::string upsert(const LoopFinding& f) {
    auto id = upsert_finding(*db_, f);
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : "";
  }
  // state, occurrences, first_seen, resolution, resolved_at, title, evidence
  struct Row {
    std::string state;
    std::int64_t occurrences = 0;
    std::string first_seen;
    std::optional<std::string> resolution;
    std::optional<std::string> resolved_at;
    std::string title;
    std::string evidence;
  };
  // The ASSERT macros leave only the lambda, not the calling test. With an unknown id a fatal
  // failure is recorded and the caller still receives a default Row, with 0 occurrences and an
  // empty state.
  Row row(const std::string& id) {
    Row r;
    db_->with([&](db::Connection& c) {
      auto st = c.prepare(
          "SELECT state, occurrences, first_seen, resolution, resolved_at, title, evidence_json "
          "FROM loop_findings WHERE id = ?1");
      ASSERT_TRUE(st);
      ASSERT_TRUE(st->bind(1, id));
      auto more = st->step();
      ASSERT_TRUE(more && *more) << "no row " << id;
      // Column indexes count from 0 and must follow the SELECT's order, whereas the bind index
      // above counts from 1. The two resolution columns are read as optionals, so that a cleared
      // NULL differs from an empty text.
      r = {st->column_text(0),          st->column_int(1),  st->column_text(2),
           st->column_optional_text(3), st->column_optional_text(4), st->column_text(5),
           st->column_text(6)};
    });
    return r;
  }
  // Takes several statements separated by semicolons. It puts rows into states and ages that the
  // store's calls cannot produce at once; a failure ends this helper, not the test that called it.
  void sql(const std::string& text) {
    auto done = db_->with([&](db::Connection& c) { return c.execute_batch(text); });
    ASSERT_TRUE(done) << done.error().chain();
  }
  std::int64_t count_rows() {
    return *db_->with([](db::Connection& c) { return c.query_int("SELECT COUNT(*) FROM loop_findings"); });
  }
};

TEST(FindingId, IsTheFirstSixteenHexDigitsOfTheJoinedParts) {
  // The literal pins the hash input "a|b|c" and the cut to 16 digits. If either changed, findings
  // already stored would no longer be met by their repeats, and each would start a second row.
  EXPECT_EQ(finding_id("a", "b", "c"), "a52dd81bfd5e4e66");
  EXPECT_NE(finding_id("a", "b", "c"), finding_id("a", "b", "d"));
  EXPECT_NE(finding_id("a", " b ", "c"), finding_id("a", "b", "c"));  // untrimmed
  // "|" joins the parts, so moving it between parts gives the same text.
  EXPECT_EQ(finding_id("a|b", "c", "d"), finding_id("a", "b|c", "d"));
  // isxdigit also accepts A to F, hence the second condition; plain digits pass both.
  for (char ch : finding_id("x", "y", "z")) EXPECT_TRUE(std::isxdigit(ch) && !std::isupper(ch));
}

TEST_F(FindingsStore, RefusesBlankIdPartsAndUnwritableSeverities) {
  struct Case {
    LoopFinding f;
    std::string error;
  };
  // Each case breaks one rule and keeps the other parts valid, so the exact message shows which
  // check refused it. A tab counts as blank, and "Warn" shows that severities are compared with
  // their letter case.
  const std::vector<Case> cases = {
      {finding("s", "b", "info", " \t"), "`loop_name` is empty, and the finding id is built from it"},
      {finding("   "), "`subject` is empty, and the finding id is built from it"},
      {finding("s", ""), "`bucket` is empty, and the finding id is built from it"},
      {finding("s", "b", "Warn"),
       "severity `Warn` is not writable by a loop; `critical` is a registry grant (rule 5)"},
      {finding("s", "b", "critical"),
       "severity `critical` is not writable by a loop; `critical` is a registry grant (rule 5)"},
  };
  for (const Case& c : cases) {
    auto id = upsert_finding(*db_, c.f);
    ASSERT_FALSE(id) << c.error;
    EXPECT_EQ(id.error().message(), c.error);
  }
  // A refusal has to come before anything is written, so five refused findings leave the table
  // empty.
  EXPECT_EQ(count_rows(), 0);
  // One letter between blanks is a subject; the id keeps the blanks.
  EXPECT_EQ(upsert(finding(" x ")), finding_id("staleness", " x ", "2026-03-01"));
  // Together with the helper's default "info", these two cover the severities a loop is seen to be
  // allowed here.
  EXPECT_TRUE(upsert_finding(*db_, finding("y", "b", "notice")));
  EXPECT_TRUE(upsert_finding(*db_, finding("z", "b", "warn")));
}

TEST_F(FindingsStore, EvidenceRuleForTextsAndValues) {
  const std::string empty =
      "evidence_json is empty \u2014 a finding that cannot show its numbers is not a finding";
  for (const char* text : {"", "   ", "{}", "  {}  "}) {
    LoopFinding f = finding("s");
    f.evidence_json = text;
    auto id = upsert_finding(*db_, f);
    ASSERT_FALSE(id) << "'" << text << "'";
    EXPECT_EQ(id.error().message(), empty);
  }
  // A string value is treated as JSON text, so " {} " falls under the same trimmed rule as the
  // texts above. The empty array and object are refused as values.
  for (const nlohmann::json& value :
       {nlohmann::json(nullptr), nlohmann::json(""), nlohmann::json("  "), nlohmann::json(" {} "),
        nlohmann::json::array(), nlohmann::json::object()}) {
    auto id = upsert_finding(*db_, finding("s"), value);
    ASSERT_FALSE(id) << value.dump();
    EXPECT_EQ(id.error().message(), empty);
  }
  EXPECT_EQ(count_rows(), 0);
  struct Accepted {
    std::string subject;
    nlohmann::json value;
    std::string stored;
  };
  // The text "[]" is accepted although the empty array value is refused, since the text rule looks
  // only for blank and "{}". Zero and false are real evidence, not absence. The object comes back
  // with "a" before "z" because nlohmann::json keeps its keys sorted by default.
  const std::vector<Accepted> accepted = {
      {"a", "[]", "[]"},
      {"b", 0, "0"},
      {"c", false, "false"},
      {"d", {{"z", 1}, {"a", 2}}, R"({"a":2,"z":1})"},
  };
  for (const Accepted& a : accepted) {
    // The lambda is called on the spot, which lets the id be const while a refusal is still
    // reported with its subject.
    const std::string id = [&] {
      auto r = upsert_finding(*db_, finding(a.subject), a.value);
      EXPECT_TRUE(r) << a.subject << ": " << r.error().message();
      return r ? *r : "";
    }();
    EXPECT_EQ(row(id).evidence, a.stored) << a.subject;
  }
}

TEST_F(FindingsStore, ASecondUpsertRenewsTheRowAndReopensIt) {
  const std::string id = upsert(finding("s"));
  // The old first_seen tells a kept value from a rewritten one; without it both upserts could
  // carry the same time. The row is also made resolved, so that the renewal has a state, a
  // resolution and a time to clear.
  sql("UPDATE loop_findings SET first_seen = '2020-01-01 00:00:00', state = 'resolved', "
      "resolution = 'auto', resolved_at = '2020-01-02 00:00:00'");
  LoopFinding again = finding("s");
  // Title and evidence are not part of the id, so changing them must still reach the same row and
  // replace its content.
  again.title = "second";
  again.evidence_json = R"({"n":2})";
  EXPECT_EQ(upsert(again), id);
  const Row r = row(id);
  EXPECT_EQ(r.state, "open");
  EXPECT_EQ(r.occurrences, 2);
  EXPECT_EQ(r.first_seen, "2020-01-01 00:00:00");
  EXPECT_EQ(r.title, "second");
  EXPECT_EQ(r.evidence, R"({"n":2})");
  EXPECT_EQ(r.resolution, std::nullopt);
  EXPECT_EQ(r.resolved_at, std::nullopt);
  // Another bucket is another row.
  EXPECT_NE(upsert(finding("s", "2026-03-02")), id);
  EXPECT_EQ(count_rows(), 2);
}

TEST_F(FindingsStore, ListingOrdersBySeverityThenNewestAndShowsOnlyOpen) {
  const std::string info = upsert(finding("i", "b", "info"));
  const std::string warn_old = upsert(finding("w1", "b", "warn"));
  const std::string warn_new = upsert(finding("w2", "b", "warn"));
  const std::string notice = upsert(finding("n", "b", "notice"));
  const std::string acked = upsert(finding("a", "b", "warn"));
  upsert(finding("nodetail", "b", "info"));
  // The critical row is inserted by SQL because upsert_finding refuses that severity; it also
  // carries evidence that is not JSON. Its last_seen is the oldest of all, so it can come first by
  // rank alone.
  sql("UPDATE loop_findings SET detail = NULL WHERE subject = 'nodetail';"
      "UPDATE loop_findings SET last_seen = '2026-01-01 00:00:00' WHERE subject = 'w1';"
      "UPDATE loop_findings SET state = 'acknowledged' WHERE subject = 'a';"
      "UPDATE loop_findings SET last_seen = '2025-01-01 00:00:00' WHERE subject = 'nodetail';"
      "INSERT INTO loop_findings (id, loop_name, severity, subject, title, evidence_json, "
      "first_seen, last_seen) VALUES ('c', 'x', 'critical', 'crit', 'c', 'not json', "
      "'2020-01-01 00:00:00', '2020-01-01 00:00:00')");
  auto listed = list_open_findings(*db_, 200);
  ASSERT_TRUE(listed) << listed.error().chain();
  std::vector<std::string> subjects;
  for (const auto& f : *listed) subjects.push_back(f.subject);
  // The critical row leads despite its 2020 date; w2 precedes w1, which was moved back in time;
  // the notice follows; then the two info rows, newest first. The acknowledged "a" is live but not
  // open, so it is missing.
  EXPECT_EQ(subjects, (std::vector<std::string>{"crit", "w2", "w1", "n", "i", "nodetail"}));
  EXPECT_EQ((*listed)[0].evidence_json, "null");
  EXPECT_EQ((*listed)[1].bucket, "");
  EXPECT_EQ((*listed)[1].detail, "d");
  EXPECT_EQ((*listed)[5].detail, std::nullopt);
  auto one = list_open_findings(*db_, 1);
  ASSERT_TRUE(one);
  // The limit applies after the ordering: the single row kept is the critical one, although it was
  // inserted last.
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].severity, "critical");
  (void)info, (void)warn_old, (void)warn_new, (void)notice, (void)acked;
}

TEST_F(FindingsStore, ResolveOneTouchesOnlyLiveRows) {
  const std::string id = upsert(finding("s"));
  auto first = resolve_finding(*db_, id, "fixed by hand");
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  EXPECT_EQ(row(id).state, "resolved");
  EXPECT_EQ(row(id).resolution, "fixed by hand");
  EXPECT_TRUE(row(id).resolved_at);
  // A row that is already resolved is no longer live, so the call succeeds with false and the
  // first resolution stays. An unknown id gives the same answer, not an error.
  auto again = resolve_finding(*db_, id, "auto");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(row(id).resolution, "fixed by hand");
  auto unknown = resolve_finding(*db_, "0000000000000000", "auto");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
}

TEST_F(FindingsStore, ResolveAbsentAndResolveSubject) {
  const std::string a = upsert(finding("a"));
  const std::string b = upsert(finding("b"));
  const std::string b_acked = upsert(finding("b", "other-day"));
  const std::string other_loop = upsert(finding("b", "b", "info", "capture-gap"));
  sql("UPDATE loop_findings SET state = 'acknowledged' WHERE id = '" + b_acked + "'");
  const std::vector<std::string> current = {"a"};
  auto n = resolve_absent(*db_, "staleness", current);
  ASSERT_TRUE(n) << n.error().chain();
  // The two are both "b" rows of staleness, one open and one acknowledged, in different buckets.
  // "a" is current, and the "b" of capture-gap belongs to another loop.
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(row(a).state, "open");
  EXPECT_EQ(row(b).state, "resolved");
  EXPECT_EQ(row(b).resolution, "auto");
  EXPECT_EQ(row(b_acked).state, "resolved");
  EXPECT_EQ(row(other_loop).state, "open");
  EXPECT_EQ(*resolve_absent(*db_, "staleness", current), 0);
  // No current subjects resolves every live finding of the loop.
  EXPECT_EQ(*resolve_absent(*db_, "staleness", {}), 1);
  EXPECT_EQ(row(a).state, "resolved");

  // The capture-gap row was left open by the calls above, so it is still there to resolve, this
  // time with the caller's own text in place of "auto".
  auto by_subject = resolve_subject(*db_, "capture-gap", "b", "source back");
  ASSERT_TRUE(by_subject);
  EXPECT_EQ(*by_subject, 1);
  EXPECT_EQ(row(other_loop).resolution, "source back");
}

TEST_F(FindingsStore, ExpiryIsAtThirtyDaysForLiveRowsOnly) {
  const std::string d31 = upsert(finding("d31"));
  const std::string d29 = upsert(finding("d29"));
  const std::string acked = upsert(finding("acked"));
  const std::string resolved = upsert(finding("resolved"));
  // Ages of 29 and 31 days leave a day on either side of the limit, so the test's own running time
  // cannot tip a row over. The acknowledged and resolved rows share the age of d31, which leaves
  // state as the only difference.
  sql("UPDATE loop_findings SET last_seen = datetime('now', '-31 days') WHERE subject IN "
      "('d31', 'acked', 'resolved');"
      "UPDATE loop_findings SET last_seen = datetime('now', '-29 days') WHERE subject = 'd29';"
      "UPDATE loop_findings SET state = 'acknowledged' WHERE subject = 'acked';"
      "UPDATE loop_findings SET state = 'resolved', resolution = 'auto' WHERE subject = "
      "'resolved'");
  auto n = expire_findings(*db_);
  ASSERT_TRUE(n) << n.error().chain();
  // d31 and the acknowledged row count; the resolved one is old enough but not live, and keeps its
  // "auto" below.
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(row(d31).state, "expired");
  EXPECT_EQ(row(d31).resolution, "expired");
  EXPECT_TRUE(row(d31).resolved_at);
  EXPECT_EQ(row(acked).state, "expired");
  EXPECT_EQ(row(d29).state, "open");
  EXPECT_EQ(row(resolved).state, "resolved");
  EXPECT_EQ(row(resolved).resolution, "auto");
  EXPECT_EQ(*expire_findings(*db_), 0);
}

}  // namespace
}  // namespace orv::loops::findings
