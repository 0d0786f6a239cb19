// `orv-core mem contradictions` through the built binary on a real
// memory.db in a temporary project, with the loopback stand-in as the LLM
// judge: the scan, the judge with its sweep and backlog, the listing and the
// resolve, in text and JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "support/fact_rows.h"
#include "support/llm_standin.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv {
namespace {

using testing::add_fact;
using testing::anthropic_text;
using testing::axis;
using testing::exec;
using testing::in_project;
using testing::one;
using testing::run_orv;
using testing::RunResult;
using testing::TempDir;

class MemContradictions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = *opened;
  }

  RunResult contradictions(std::vector<std::string> args) {
    args.insert(args.begin(), {"mem", "contradictions"});
    testing::RunOptions o = in_project(dir_.path());
    o.env.emplace_back("ORT_DYLIB_PATH", std::nullopt);
    o.env.emplace_back("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
    o.env.emplace_back("ORV_ANTHROPIC_BASE_URL", standin_.base_url());
    o.env.emplace_back("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
    return run_orv(args, o);
  }

  // A queue row between two chunks it writes (unless `native` names one
  // that is not to exist).
  void entry(int id, const std::string& status, const std::string& import_text, const std::string& native_text,
             const std::string& slot = "value mismatch (auto)", bool native_exists = true) {
    const std::string n = std::to_string(id);
    add_fact(*db_, {.id = "imp" + n, .text = import_text, .created_at = "2026-01-0" + std::to_string(id % 9) +
                                                                      " 00:00:00",
                    .scope = "import:chatgpt", .embedded = false});
    if (native_exists)
      add_fact(*db_, {.id = "nat" + n, .text = native_text, .created_at = "2026-02-01 00:00:00", .embedded = false});
    exec(*db_, "INSERT INTO memory_contradictions (id, import_chunk_id, native_chunk_id, slot, import_value, "
               "native_value, import_text, native_text, import_scope, native_scope, cosine, status) VALUES (" +
                   n + ", 'imp" + n + "', 'nat" + n + "', '" + slot + "', 'Acme', 'Globex', '" + import_text +
                   "', '" + native_text + "', 'import:chatgpt', 'web', 0.9, '" + status + "')");
  }
  std::string status(int id) {
    return one(*db_, "SELECT status FROM memory_contradictions WHERE id = " + std::to_string(id));
  }

  TempDir dir_;
  db::DatabasePtr db_;
  testing::LlmStandin standin_;
};

TEST_F(MemContradictions, JudgeCountsEveryOutcomeSweepsAndReportsTheBacklog) {
  entry(1, "candidate", "[RUN] the vendor is Acme", "The vendor is Globex");  // noise: no call
  entry(2, "candidate", "The vendor is Acme", "The vendor is Globex");        // confirmed
  entry(3, "candidate", "The office is in Paris", "The office is in Lyon");   // dismissed
  entry(4, "candidate", "The plan costs $10", "The plan costs $12");          // the call fails
  entry(5, "open", "The CEO is Ann", "The CEO is Bo", "ceo", false);          // native chunk gone
  standin_.queue(anthropic_text(
      R"({"contradiction": true, "slot": "vendor", "import_value": "Acme", "native_value": "Globex"})"));
  standin_.queue(anthropic_text(R"({"contradiction": false})"));
  standin_.queue(testing::status_reply(400, R"({"error":{"message":"bad request"}})"));

  RunResult judge = contradictions({"judge"});
  ASSERT_EQ(judge.code, 0) << judge.err;
  EXPECT_EQ(judge.out,
            "judge: 4 candidate(s) read, 1 filtered without a call, judged 3 (1 errors); 1 confirmed, 0 "
            "auto-superseded, 1 dismissed; 1 swept from open; 1 still waiting\n");
  EXPECT_EQ(standin_.requests().size(), 3u);
  EXPECT_EQ(status(1), "no_conflict");
  EXPECT_EQ(status(2), "open");
  EXPECT_EQ(status(3), "no_conflict");
  EXPECT_EQ(status(4), "candidate");
  EXPECT_EQ(status(5), "no_conflict");

  // The failed one is judged again next time, and the JSON carries the two
  // counts taken after the judge.
  standin_.queue(anthropic_text(R"({"contradiction": false})"));
  RunResult json = contradictions({"judge", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const auto report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report.size(), 15u);
  EXPECT_EQ(report["judged"], 1);
  EXPECT_EQ(report["judge_errors"], 0);
  EXPECT_EQ(report["candidate_backlog"], 0);
  EXPECT_EQ(report["swept_open"], 0);
  EXPECT_TRUE(json.out.starts_with(R"({"candidate_backlog":0,"candidate_pairs":1,)")) << json.out;
}

TEST_F(MemContradictions, ListAndResolve) {
  RunResult empty = contradictions({"list"});
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "no open contradictions\n");
  EXPECT_EQ(contradictions({"list", "--all"}).out, "no recorded contradictions\n");
  EXPECT_EQ(contradictions({"list", "--json"}).out, "{\"contradictions\":[]}\n");

  entry(12, "open", "The vendor is Acme", "The vendor is Globex", "vendor");
  EXPECT_EQ(contradictions({"list"}).out,
            "#12 [open] slot: vendor \u2014 history (import:chatgpt) says: Acme | memory (web) says: Globex\n");
  const auto listed = nlohmann::json::parse(contradictions({"list", "--json"}).out);
  ASSERT_EQ(listed["contradictions"].size(), 1u);
  EXPECT_EQ(listed["contradictions"][0].size(), 14u);
  EXPECT_EQ(listed["contradictions"][0]["id"], 12);
  EXPECT_EQ(listed["contradictions"][0]["sources"], 1);

  RunResult refused = contradictions({"resolve", "12", "--keep", "maybe"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("--keep must be 'import', 'native', or 'dismiss' (got 'maybe')"), std::string::npos)
      << refused.err;
  EXPECT_EQ(status(12), "open");

  RunResult resolved = contradictions({"resolve", "12", "--keep", "native", "--json"});
  ASSERT_EQ(resolved.code, 0) << resolved.err;
  EXPECT_EQ(resolved.out, "{\"id\":12,\"ok\":true,\"status\":\"kept_native\"}\n");
  EXPECT_EQ(one(*db_, "SELECT invalid_at IS NOT NULL FROM memory_chunks WHERE id = 'imp12'"), "1");
  EXPECT_EQ(contradictions({"list"}).out, "no open contradictions\n");
  EXPECT_EQ(contradictions({"list", "--all"}).out,
            "#12 [kept_native] slot: vendor \u2014 history (import:chatgpt) says: Acme | memory (web) says: Globex\n");

  RunResult again = contradictions({"resolve", "12", "--keep", "dismiss"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_NE(again.err.find("contradiction 12 is not open (status: kept_native)"), std::string::npos) << again.err;
}

TEST_F(MemContradictions, ScanJudgesANewPairOnceAndQueuesIt) {
  const auto b = axis(0);
  add_fact(*db_, {.id = "imp", .text = "The vendor is Acme Corp", .vec = b, .scope = "import:chatgpt"});
  add_fact(*db_, {.id = "nat", .text = "The vendor is Globex Ltd", .vec = b});
  standin_.queue(anthropic_text(
      R"({"contradiction": true, "slot": "vendor", "import_value": "Acme Corp", "native_value": "Globex Ltd"})"));

  RunResult scan = contradictions({"scan"});
  ASSERT_EQ(scan.code, 0) << scan.err;
  EXPECT_EQ(scan.out,
            "scan: 1 import chunks \u2192 1 candidate pairs; judged 1 (0 skipped as already-judged, 0 errors); 1 "
            "contradiction(s) queued\n");
  EXPECT_EQ(one(*db_, "SELECT status || '|' || slot FROM memory_contradictions"), "open|vendor");

  // Compared again in full, the pair costs no call.
  RunResult json = contradictions({"scan", "--full", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(standin_.requests().size(), 1u);
  const auto report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["judged"], 0);
  EXPECT_EQ(report["skipped_already_judged"], 1);
  EXPECT_TRUE(json.out.starts_with(R"({"import_chunks":1,"candidate_pairs":)")) << json.out;
}

}  // namespace
}  // namespace orv
