// The reports of `mem bench-extract`: option lists, the parity band and
// table, and the text lines of the recall, structure and profile reports
// with the exit codes they carry.
#include "cli/mem/bench_extract.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "memory_bench/extract_bench.h"
#include "memory_bench/recall_bench.h"

namespace orv::cli::mem {
namespace {

using memory_bench::ExtractionProfile;
using memory_bench::RecallBenchReport;

// Splits at each newline and drops it. A closing newline adds no empty element, so "a\nb\n" gives
// two lines, but leading and inner blank lines stay as "". The tests below index reports by line
// and count on both.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // With no newline left, `end` is npos and the length asked for is far past the tail; substr
    // cuts it to what remains, so unterminated text still yields its last line.
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

TEST(BenchExtractOptions, ProfileLists) {
  using P = ExtractionProfile;
  // An empty piece counts as a profile here, so the trailing comma in "standard," gives standard
  // twice. Order and repeats are kept as typed.
  const std::vector<std::pair<std::string, std::vector<P>>> good = {
      {"standard,facts-plus", {P::Standard, P::FactsPlus}},
      {" facts-plus , standard ", {P::FactsPlus, P::Standard}},
      {"standard,", {P::Standard, P::Standard}},
      {"", {P::Standard}},
  };
  for (const auto& [value, want] : good) {
    auto got = parse_profiles(value);
    ASSERT_TRUE(got.has_value()) << value;
    EXPECT_EQ(*got, want) << value;
  }
  // One bad piece refuses the whole list, even after a good one. Names match by exact case, and
  // quotes inside the name come back escaped in the message.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"standard,Facts-Plus", "--profiles: unknown profile \"Facts-Plus\" (standard, facts-plus)"},
      {"say \"hi\"", "--profiles: unknown profile \"say \\\"hi\\\"\" (standard, facts-plus)"},
  };
  for (const auto& [value, want] : bad) {
    auto got = parse_profiles(value);
    ASSERT_FALSE(got.has_value()) << value;
    EXPECT_EQ(got.error().chain(), want);
  }
}

// Unlike the profile list, blank pieces are dropped: " claude, ,ollama," has four pieces and
// leaves two. A list with nothing left is an error rather than an empty result.
TEST(BenchExtractOptions, BackendLists) {
  EXPECT_EQ(*parse_backends(" claude, ,ollama,"), (std::vector<std::string>{"claude", "ollama"}));
  for (const char* value : {", ,", "", " "}) {
    auto got = parse_backends(value);
    ASSERT_FALSE(got.has_value()) << value;
    EXPECT_EQ(got.error().chain(), "--backends needs a comma-separated provider list");
  }
}

// The fixed figures feed the table cells checked below: 10 rows give "10 fixtures", 2 attempts
// give "N=2", and 0.5 gives "50%". The default of 20 answered calls is 10 rows times 2 attempts;
// passing 0 makes a run whose extraction never answered.
RecallBenchReport recall_report(std::string backend, double recall, std::size_t answered = 20) {
  RecallBenchReport r;
  r.backend = std::move(backend);
  r.recall = recall;
  r.atomicity = 0.5;
  r.noise_clean = 2;
  r.noise_fixtures = 2;
  r.attempts_per_fixture = 2;
  // One millisecond short of three seconds, yet the table shows "2s": elapsed time is cut to whole
  // seconds, not rounded.
  r.total_elapsed_ms = 2999;
  r.answered_calls = answered;
  r.rows.resize(10);
  return r;
}

TEST(BenchExtractParity, TheBandIsTwentyPointsOfTheBest) {
  EXPECT_TRUE(inside_band(0.95, 0.75));
  EXPECT_FALSE(inside_band(0.95, 0.74));
  // In doubles 0.9 - 0.7 comes out slightly above 0.2, so a bare comparison of the difference with
  // 0.2 would put this provider outside. The edge has to count as inside despite the rounding.
  EXPECT_TRUE(inside_band(0.9, 0.7));
  EXPECT_TRUE(inside_band(0.5, 0.5));

  // With 0.95 as the best, the floor is 0.75: "edge" sits exactly on it and "low" is one point
  // under. The runner holds this map by reference, and a provider name not listed here makes `at`
  // throw.
  const std::map<std::string, double> recalls = {{"best", 0.95}, {"edge", 0.75}, {"low", 0.74}};
  auto runner = [&](std::string_view p) { return recall_report(std::string(p), recalls.at(std::string(p))); };
  auto ok = parity_output("best,edge", false, runner);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->exit_code, 0);
  const auto ok_lines = lines(ok->text);
  // The text opens with a blank line, so the title is at index 1, the provider rows start at index
  // 3 and the verdict follows the last row.
  EXPECT_EQ(ok_lines[0], "");
  EXPECT_EQ(ok_lines[1], "extraction parity (10 fixtures, N=2 attempts):");
  EXPECT_EQ(ok_lines[2], "  provider      recall  atomicity      noise   elapsed     band");
  EXPECT_EQ(ok_lines[3], "  best             95%        50%       2/2        2s       ok");
  EXPECT_EQ(ok_lines[4], "  edge             75%        50%       2/2        2s       ok");
  EXPECT_EQ(ok_lines[5], "parity: PASS — every provider within 20 points of best");

  // A provider outside the band is a verdict, not a failure: the call still returns a value with
  // the full table, and only the exit code turns to 1.
  auto outside = parity_output("best,low", false, runner);
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(outside->exit_code, 1);
  const auto out_lines = lines(outside->text);
  EXPECT_EQ(out_lines[4], "  low              74%        50%       2/2        2s  OUTSIDE");
  EXPECT_EQ(out_lines[5], "parity: FAIL — a provider is outside the band");

  // The JSON form carries the same exit code as the text, so a script may use either. It is an
  // indented array that ends in a newline.
  auto json = parity_output("best,low", true, runner);
  EXPECT_EQ(json->exit_code, 1);
  EXPECT_TRUE(json->text.starts_with("[\n  {\n    \"backend\": \"best\",")) << json->text;
  EXPECT_TRUE(json->text.ends_with("}\n]\n"));
}

TEST(BenchExtractParity, FailedProvidersAreLeftOut) {
  // Covers both ways a provider can drop out: "throws" raises an exception, while "dead" returns a
  // report with no answered calls. Every other name gets a recall of 0.2.
  auto runner = [](std::string_view p) -> RecallBenchReport {
    if (p == "throws") throw std::runtime_error("exploded");
    if (p == "dead") return recall_report("dead", 0.0, 0);
    return recall_report(std::string(p), 0.2);
  };
  auto some = parity_output("dead,ok,throws", false, runner);
  ASSERT_TRUE(some.has_value());
  const auto l = lines(some->text);
  // The five lines are the blank one, the title, the column heads, one row and the verdict.
  ASSERT_EQ(l.size(), 5u);  // one provider row
  EXPECT_TRUE(l[3].starts_with("  ok ")) << l[3];
  // A recall of 0.2 passes because the band is measured from the best provider that produced a
  // report, and here that is "ok" itself.
  EXPECT_EQ(some->exit_code, 0);

  // With each provider excluded there is nothing to compare, so the run is an error instead of an
  // empty table that passes.
  auto none = parity_output("dead,throws", false, runner);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().chain(), "no provider produced a report");
  EXPECT_EQ(parity_output(", ,", false, runner).error().chain(), "--backends needs a comma-separated provider list");
}

TEST(BenchExtractText, RecallReport) {
  RecallBenchReport r;
  r.backend = "default";
  r.expected_total = 12;
  r.captured_total = 9;
  r.recall = 0.75;
  r.noise_fixtures = 2;
  r.noise_clean = 1;
  // Two thirds prints as 67%, so percentages are rounded, unlike the elapsed seconds of the parity
  // table.
  r.atomicity = 2.0 / 3.0;
  r.atomic_bullets = 8;
  r.bullets_total = 12;
  r.pass = false;
  using Row = memory_bench::RecallCaseResult;
  // The rows are filled by position. The two counts after the category are expected, then
  // captured, and print the other way round: 2, 0 in the next row shows as "0/2".
  r.rows.push_back(Row{"pref-coffee", "preference", 1, 1, {}, true, 2, {"a", "b"}, std::nullopt});
  r.rows.push_back(Row{"oauth-topic-facts", "gotcha", 2, 0, {"kestrel + 73 days", "renewal + loud"}, true, 1, {"x"},
                       std::nullopt});
  // An error takes the place of the missed list: "lmdb" is not printed, and only the first line of
  // the error is, so "more" is gone and the row stays on one line.
  r.rows.push_back(Row{"decision-sqlite", "decision", 1, 0, {"lmdb"}, true, 0, {}, "LLM request failed: 500\nmore"});
  // A noise row expects no facts, so its 0/0 says nothing; the single bullet written from it is
  // what earns the mark.
  r.rows.push_back(Row{"noise-ops-status", "noise", 0, 0, {}, false, 1, {"y"}, std::nullopt});
  const BenchOutput out = recall_output(r, false);
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(lines(out.text), (std::vector<std::string>{
                                 "extraction recall [default]: 75% (9/12 expected facts captured), noise 1/2 clean, "
                                 "atomicity 67% (8/12 bullets) → FAIL",
                                 "  ✓ [preference] pref-coffee        1/1  2 bullet(s)",
                                 "  ✗ [gotcha    ] oauth-topic-facts  0/2  missed: kestrel + 73 days; renewal + loud",
                                 "  💥 [decision  ] decision-sqlite    0/1  LLM request failed: 500",
                                 "  🔊 [noise     ] noise-ops-status   0/0  1 bullet(s) from noise",
                             }));
  // Only the flag changes, not the figures, and the exit code follows it: the output functions
  // take the verdict from the report.
  r.pass = true;
  const BenchOutput json = recall_output(r, true);
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_TRUE(json.text.ends_with("}\n"));
}

TEST(BenchExtractText, StructureAndCompareReports) {
  memory_bench::BenchExtractReport r;
  r.backend = "ollama";
  r.passed = 49;
  r.total = 50;
  r.pass_rate = 0.98;
  r.pass = false;
  r.total_elapsed_ms = 1234;
  memory_bench::ExtractCaseResult ok;
  ok.name = "decision-01";
  ok.category = "decision";
  ok.ok = true;
  ok.bullet_count = 2;
  ok.has_why = true;
  ok.elapsed_ms = 12;
  // Starts as a copy, so the 12 ms carry over and appear in both rows. The "how" flag is not set
  // in either and prints as false.
  memory_bench::ExtractCaseResult bad = ok;
  bad.name = "noop-01";
  bad.category = "noop";
  bad.ok = false;
  bad.bullet_count = 0;
  bad.has_why = false;
  // The error gets an indented line of its own under the row, which pushes later lines down by
  // one.
  bad.error = "LLM request failed";
  r.rows = {ok, bad};
  const BenchOutput out = structure_output(r, false);
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(lines(out.text), (std::vector<std::string>{
                                 "",
                                 "bench-extract [structure] · backend=ollama · 49/50 passed (98%)",
                                 "",
                                 "  ✓ [    decision] decision-01     bullets=2 why=true how=false 12ms",
                                 "  ✗ [        noop] noop-01         bullets=0 why=false how=false 12ms",
                                 "      error: LLM request failed",
                                 "",
                                 "total elapsed: 1234ms",
                             }));

  // Setting a reference is what turns the report into a compare one. Its extra line comes at index
  // 2, so the first row moves from index 3 to index 4.
  r.reference = "claude";
  r.threshold = 0.8;
  r.pass = true;
  // Printed to three decimals as 0.912. A row without a cosine leaves the column out, as the
  // structure report above shows.
  r.rows[0].cosine = 0.91234;
  const auto compare = lines(structure_output(r, false).text);
  EXPECT_EQ(compare[1], "bench-extract [compare] · backend=ollama · 49/50 passed (98%)");
  // The average reads "n/a" although one row has a cosine: it is taken from the report, not worked
  // out from the rows.
  EXPECT_EQ(compare[2], "  reference=claude  avg_cosine=n/a  threshold≥80%  PASS");
  EXPECT_EQ(compare[4], "  ✓ [    decision] decision-01     bullets=2 why=true how=false 12ms cos=0.912");
  r.avg_cosine = 0.5;
  EXPECT_EQ(lines(structure_output(r, false).text)[2], "  reference=claude  avg_cosine=0.500  threshold≥80%  PASS");
  EXPECT_EQ(structure_output(r, true).exit_code, 0);
}

TEST(BenchExtractText, ProfileReport) {
  memory_bench::ProfileBenchReport r;
  r.backend = "default";
  r.attempts_per_transcript = 1;
  // Only the number of rows matters here; it becomes "60 transcript(s)" in the title.
  r.rows.resize(60);
  memory_bench::ProfileTally st;
  st.profile = "standard";
  st.bullets = 40;
  st.fact_kind = 10;
  st.status_kind = 25;
  st.coding_fact_kind = 6;
  st.identity_pref = 3;
  st.done_planned_issue = 20;
  st.recall_captured = 9;
  st.recall_expected = 12;
  st.output_chars = 3210;
  st.errors = 0;
  r.tallies = {st};
  const BenchOutput alone = profile_output(r, false);
  EXPECT_EQ(alone.exit_code, 0);  // no checks, no verdict
  EXPECT_EQ(lines(alone.text),
            (std::vector<std::string>{
                "extraction profile A/B — backend default, 60 transcript(s), 1 attempt(s) each",
                "  profile     bullets  facts  status coding-fact ident/pref done/pl/is    recall   chars errors",
                "  standard         40     10      25           6          3        20      9/12    3210      0",
            }));
  // Once there are checks, a verdict block follows the table. The title, column heads and single
  // tally fill indexes 0 to 2, so the blank line is at 3, the verdict at 4 and the checks from 5,
  // in the order given.
  r.g2 = {{"facts-plus writes more fact-kind bullets from coding sessions", false, "6 vs 6"},
          {"no fewer IDENTITY/PREF bullets", true, "3 vs 3"}};
  r.pass = false;
  const BenchOutput failed = profile_output(r, false);
  EXPECT_EQ(failed.exit_code, 1);
  const auto l = lines(failed.text);
  EXPECT_EQ(l[3], "");
  EXPECT_EQ(l[4], "G2 — FAIL");
  EXPECT_EQ(l[5], "  ✗ facts-plus writes more fact-kind bullets from coding sessions (6 vs 6)");
  EXPECT_EQ(l[6], "  ✓ no fewer IDENTITY/PREF bullets (3 vs 3)");
  EXPECT_EQ(profile_output(r, true).exit_code, 1);
}

}  // namespace
}  // namespace orv::cli::mem
