// `mem retrieval-bench` on the real binary: in-process against a seeded
// frozen copy of memory.db (marks, ranks and figures, the scope filter, the
// exit codes), over a real daemon in a temporary project, with no daemon at
// all (every query failing at the transport), and the refusals, the empty
// golden file, the example-facts warning and seeding.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "db/database.h"
#include "support/daemon_harness.h"
#include "support/memory_db.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::RunResult;
using testing::TempDir;

// Grades golden questions against a small set of chunks and checks the report, its JSON form and
// the exit code. seed() fills a database with the shared tea chunks and these two, quiet() fixes
// the environment, and bench() runs the command with it. The fixture keeps the golden file and the
// frozen database in separate folders, so the project has no data of its own and --db has to
// supply it. The daemon test does without the fixture: it seeds memory.db inside the project
// before starting the daemon. The two chunks here carry the scopes web and capture:ide, which the
// scope test tells apart.
constexpr const char* kMoreChunksSql =
    "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope) VALUES "
    "('w:1', 'MEMORY.md', 10, 10, 'The staging server runs on port 8443', 'h10', 'm', 'web'), "
    "('c:1', 'MEMORY.md', 11, 11, 'Staging deploys go through the blue pipeline', 'h11', 'm', 'capture:ide')";

// Two facts found at rank 1, one never found.
constexpr const char* kGolden = R"({
  "floor": 0.0, "pass_bar": 0.6,
  "entries": [
    {"id": "ada-tea", "expect": ["genmaicha"], "queries": ["genmaicha tea"]},
    {"id": "staging-port", "expect": ["8443"], "queries": ["staging server port"]},
    {"id": "missing", "expect": ["espresso"], "queries": ["espresso machine"]}
  ]
})";

// ASSERT_TRUE leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE;
// otherwise they would go on with an unseeded database.
void seed(const fs::path& memory_db) {
  auto db = db::Database::new_memory(memory_db.string());
  ASSERT_TRUE(db) << db.error().chain();
  testing::exec(**db, testing::kTeaChunksSql);
  testing::exec(**db, kMoreChunksSql);
}

// Ranks and scores are compared exactly, so settings of the host must not leak in. The entries
// with nullopt carry no value, and the model is named explicitly.
testing::RunOptions quiet(const fs::path& project) {
  testing::RunOptions o = testing::in_project(project);
  o.env.emplace_back("ORT_DYLIB_PATH", std::nullopt);
  o.env.emplace_back("ORV_MEMORY_EMBED_MODEL", "minilm");
  o.env.emplace_back("ORV_MEMORY_COSINE_FLOOR", std::nullopt);
  return o;
}

RunResult bench(const fs::path& project, std::vector<std::string> args) {
  // Both words go in front of the test's own arguments, so {"--init"} runs as mem retrieval-bench
  // --init and an empty list runs the bare command.
  args.insert(args.begin(), {"mem", "retrieval-bench"});
  return testing::run_orv(args, quiet(project));
}

class MemRetrievalBench : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(seed(frozen_.path() / "frozen.db"));
    dir_.write(".orv/retrieval-golden.json", kGolden);
  }
  fs::path frozen() const { return frozen_.path() / "frozen.db"; }
  TempDir dir_;     // the project: no memory.db of its own
  TempDir frozen_;  // the frozen copy
};

std::string golden_with(const json& patch) {
  json golden = json::parse(kGolden);
  // A merge patch replaces the keys it names and keeps the rest, so {"pass_bar": 1.0} leaves the
  // entries and the floor as they are. A null value would remove its key.
  golden.merge_patch(patch);
  return golden.dump();
}

TEST_F(MemRetrievalBench, LocalAgainstAFrozenCopy) {
  // Two of three queries find their fact at rank 1, so both recalls are 2/3, or 67%. MRR is (1 + 1
  // + 0) / 3 = 0.667, and 67% clears the bar of 60%. Ids are padded to 18 columns, and the query
  // that found nothing shows a dash and no score.
  const std::string report =
      "retrieval bench \u2014 3 queries across 3 facts (floor 0.00)\n"
      "  recall@1 67%   recall@5 67%   MRR 0.667   above-floor 67% (bar 60%) \u2192 PASS\n"
      "  \u2713 [ada-tea           ]  #1 1.000  genmaicha tea\n"
      "  \u2713 [staging-port      ]  #1 1.000  staging server port\n"
      "  \u2717 [missing           ]   \u2014        espresso machine\n";
  // A single pass keeps the line about reproducibility out of the report, so the full text can be
  // compared.
  RunResult r = bench(dir_.path(), {"--local", "--db", frozen().string(), "--passes", "1"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "[bench] in-process mode \u2014 grading this binary, not the running daemon\n" + report);
  EXPECT_EQ(r.err, "");
  // Grading through --db must not create a database in the project.
  EXPECT_FALSE(fs::exists(dir_.path() / "memory.db"));

  RunResult j = bench(dir_.path(), {"--local", "--db", frozen().string(), "--json", "--passes", "1"});
  ASSERT_EQ(j.code, 0) << j.err;
  ASSERT_TRUE(j.out.ends_with("}\n"));
  const json doc = json::parse(j.out);
  // The banner of the text form moves into the document, without its "[bench]" prefix, so standard
  // output stays pure JSON.
  EXPECT_EQ(doc["build_warnings"], json::array({"in-process mode \u2014 grading this binary, not the running daemon"}));
  EXPECT_EQ(doc["total_queries"], 3);
  EXPECT_EQ(doc["errors"], 0);
  // Results follow the order of the golden file, so index 1 is staging-port. Both sides are
  // parsed, so the order of keys does not matter.
  EXPECT_EQ(doc["results"][1], json::parse(R"({"above_floor": true, "entry_id": "staging-port",
      "query": "staging server port", "rank": 1, "score": 1.0})"));
  EXPECT_EQ(doc["results"][2]["rank"], nullptr);
  // One pass has nothing to be compared with, so the key is left out altogether.
  EXPECT_FALSE(doc.contains("stability"));

  // A bar of 1 fails: the whole report comes first, then exit code 1.
  dir_.write(".orv/retrieval-golden.json", golden_with({{"pass_bar", 1.0}}));
  RunResult failed = bench(dir_.path(), {"--local", "--db", frozen().string(), "--passes", "3"});
  EXPECT_EQ(failed.code, 1);
  // A grade below the bar is a result, not an error: it shows in the exit code and the report, and
  // standard error stays empty.
  EXPECT_EQ(failed.err, "");
  // Each of the three passes scores the same 67%, which is what the reproducible line sums up.
  EXPECT_NE(failed.out.find("(bar 100%) \u2192 FAIL\n  reproducible across 3 passes (all 67%)\n"), std::string::npos)
      << failed.out;
  EXPECT_TRUE(failed.out.ends_with("espresso machine\n")) << failed.out;
  RunResult failed_json = bench(dir_.path(), {"--local", "--db", frozen().string(), "--json"});
  EXPECT_EQ(failed_json.code, 1);
  EXPECT_EQ(json::parse(failed_json.out)["pass"], false);
}

TEST_F(MemRetrievalBench, ScopeKeepsOtherScopesOut) {
  // Without a pass_bar the default applies. One of two queries found is 50%, which does not reach
  // it, so the run below exits with 1 although the scope filter works.
  dir_.write(".orv/retrieval-golden.json", R"({"floor": 0, "entries": [
      {"id": "tea", "expect": ["genmaicha"], "queries": ["genmaicha tea"]},
      {"id": "pipeline", "expect": ["blue pipeline"], "queries": ["staging deploys pipeline"]}]})");
  // "capture:" is a prefix: it admits the chunk whose scope is capture:ide.
  RunResult r = bench(dir_.path(), {"--local", "--db", frozen().string(), "--scope", "capture:", "--json"});
  ASSERT_EQ(r.code, 1) << r.err;
  const json doc = json::parse(r.out);
  // The same question finds its fact at rank 1 in the unfiltered test, so the null here comes from
  // the scope.
  EXPECT_EQ(doc["results"][0]["rank"], nullptr) << doc;
  EXPECT_EQ(doc["results"][1]["rank"], 1) << doc;
}

TEST_F(MemRetrievalBench, RefusalsSeedingAndTheEmptyFile) {
  TempDir bare;
  // This folder has no golden file either, yet the error is about --db, so the flags are checked
  // before the file is looked for.
  RunResult db_alone = bench(bare.path(), {"--db", frozen().string()});
  EXPECT_EQ(db_alone.code, 1);
  EXPECT_EQ(db_alone.err,
            "Error: --db grades a fixed corpus in-process; pass --local with it (without --local the daemon "
            "answers, and the daemon has its own vault)\n");

  const fs::path golden = bare.path() / ".orv" / "retrieval-golden.json";
  // With --local in place the run gets as far as the golden file, and the error names the full
  // path and the command that seeds one.
  RunResult missing = bench(bare.path(), {"--local"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.err.starts_with("Error: golden file not found: " + golden.string() +
                                      " (run `mem retrieval-bench --init` to seed one)"))
      << missing.err;

  RunResult seeded = bench(bare.path(), {"--init"});
  ASSERT_EQ(seeded.code, 0) << seeded.err;
  EXPECT_EQ(seeded.out, "seeded golden file: " + golden.string() +
                            "\nadd entries for facts you actually ask about, then run `mem retrieval-bench`.\n");
  const std::string first = testing::read_file(golden);
  EXPECT_EQ(json::parse(first)["floor"], 0.3);
  // A second --init succeeds without writing, so curated entries survive it. The text is compared
  // with the first copy below.
  RunResult again = bench(bare.path(), {"--init"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "golden file already exists (not touched): " + golden.string() + "\n");
  EXPECT_EQ(testing::read_file(golden), first);

  // The seeded file holds no queries, so the run ends with exit code 0 before it needs a daemon,
  // though --local is not given and none is running.
  RunResult empty = bench(bare.path(), {});
  EXPECT_EQ(empty.code, 0) << empty.err;
  EXPECT_TRUE(empty.out.starts_with("retrieval bench \u2014 no golden queries curated, nothing to grade.\n"
                                    "  This file is the ANSWER KEY: question -> the fact it should return.\n"));
  EXPECT_NE(empty.out.find("\n    " + golden.string() + "\n"), std::string::npos);
  EXPECT_TRUE(empty.out.ends_with("  run \u2014 read the regression count, not the percentage.)\n"));
  // Only the start, the path line and the end are compared. The count of 15 lines guards the
  // length of the part between them.
  EXPECT_EQ(std::ranges::count(empty.out, '\n'), 15);
}

TEST_F(MemRetrievalBench, ExampleFactsAreWarnedAbout) {
  // The query asks about tea while the expected word is Cortado, so nothing has to be found. A
  // pass_bar of 0 lets the run succeed all the same.
  dir_.write(".orv/retrieval-golden.json", R"({"floor": 0, "pass_bar": 0, "entries": [
      {"id": "coffee", "expect": ["Cortado"], "queries": ["genmaicha tea"]}]})");
  RunResult r = bench(dir_.path(), {"--local", "--db", frozen().string()});
  ASSERT_EQ(r.code, 0) << r.err;
  // The warning has to come before the banner and the figures, since it tells the reader how to
  // take them.
  EXPECT_TRUE(r.out.starts_with("! This golden file still holds the old EXAMPLE facts (cortado / Biscuit).\n"
                                "  They belong to the prompt's neutral persona, not to you, so any score\n"
                                "  below is about someone else's memory. Replace them, or delete the file\n"
                                "  and re-seed. `orv-core mem health` needs no curation at all.\n"
                                "[bench] in-process"))
      << r.out;
  // JSON stays parseable: the warning goes to standard error.
  RunResult j = bench(dir_.path(), {"--local", "--db", frozen().string(), "--json"});
  ASSERT_EQ(j.code, 0);
  EXPECT_TRUE(json::parse(j.out).is_object());
  EXPECT_TRUE(j.err.starts_with("! This golden file still holds the old EXAMPLE facts")) << j.err;
}

TEST_F(MemRetrievalBench, WithoutADaemonEveryQueryFailsAtTheTransport) {
  // Neither --local nor a running daemon: the queries go to a socket that nobody serves.
  RunResult r = bench(dir_.path(), {"--passes", "1"});
  EXPECT_EQ(r.code, 1);
  // When no query could be asked there is no grade, so no report is printed, not even one with 0%.
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: retrieval-bench: all 3 queries failed at the transport \u2014 daemon search "
                                "failed: "))
      << r.err;
  // The message carries the reason of the first attempt and of the retry.
  EXPECT_NE(r.err.find("; retry: daemon search failed: "), std::string::npos) << r.err;
}

TEST(MemRetrievalBenchDaemon, TheDaemonAnswersTheQueries) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(seed(dir.path() / "memory.db"));
  dir.write(".orv/retrieval-golden.json", kGolden);
  // The daemon does the searching in this test, so it needs the same fixed environment that
  // quiet() gives to the command.
  testing::DaemonProcess daemon(dir.path(), {"daemon", "start"},
                                {{"ORT_DYLIB_PATH", std::nullopt}, {"ORV_MEMORY_EMBED_MODEL", "minilm"},
                                 {"ORV_MEMORY_COSINE_FLOOR", std::nullopt}});
  // Queries sent before the socket answers would fail at the transport, so the test waits and
  // shows the daemon's own error output if it never does.
  ASSERT_TRUE(daemon.wait_answering(dir.path() / ".orv/daemon.sock")) << daemon.stderr_text();

  RunResult r = bench(dir.path(), {"--json", "--passes", "2"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const json doc = json::parse(r.out);
  // Other build warnings may be present, so the key is optional. Only the in-process one is ruled
  // out, as it would mean the daemon was bypassed.
  if (doc.contains("build_warnings")) {
    for (const auto& w : doc["build_warnings"]) {
      EXPECT_EQ(w.get<std::string>().find("in-process"), std::string::npos);
    }
  }
  EXPECT_EQ(doc["results"][0]["rank"], 1) << doc;
  EXPECT_EQ(doc["results"][1]["rank"], 1) << doc;
  EXPECT_EQ(doc["results"][2]["rank"], nullptr) << doc;
  // Two passes are enough for the stability object that a single pass leaves out.
  EXPECT_EQ(doc["stability"]["passes"], 2);
  EXPECT_EQ(doc["stability"]["reproducible"], true);
}

}  // namespace
}  // namespace orv
