// `mem health` on the real binary: a real daemon answers the searches over
// a seeded memory.db in a temporary project, and the loopback stand-in
// writes the questions. The provider check, the report with its regression
// set kept in .orv/health-regressions.json, the clamps of --runs and
// --facts, and the JSON form.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "db/database.h"
#include "support/daemon_harness.h"
#include "support/llm_standin.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::RunResult;
using testing::TempDir;

// The daemon and the command agree on the settings that shape a search.
std::vector<std::pair<std::string, std::optional<std::string>>> search_env() {
  return {{"ORT_DYLIB_PATH", std::nullopt},
          {"ORV_MEMORY_EMBED_MODEL", "minilm"},
          {"ORV_MEMORY_COSINE_FLOOR", "0.5"},
          {"ORV_MEMORY_EXTRACTION_PROVIDER", "heuristic"}};
}

class MemHealth : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(db) << db.error().chain();
    db_ = *db;
  }
  void fact(const std::string& id, const std::string& text) {
    testing::exec(*db_, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, chunk_tag) "
                        "VALUES ('" + id + "', 'MEMORY.md', 1, 1, '" + text + "', 'h" + id + "', 'm', 'PREF')");
  }
  void start_daemon() {
    daemon_.emplace(dir_.path(), std::vector<std::string>{"daemon", "start"}, search_env());
    ASSERT_TRUE(daemon_->wait_answering(dir_.path() / ".orv/daemon.sock")) << daemon_->stderr_text();
  }
  RunResult health(std::vector<std::string> args, const std::string& provider = "anthropic") {
    args.insert(args.begin(), {"mem", "health"});
    testing::RunOptions o = testing::in_project(dir_.path());
    for (auto& e : search_env()) o.env.push_back(e);
    o.env.emplace_back("ORV_MEMORY_EXTRACTION_PROVIDER", provider);
    o.env.emplace_back("ORV_ANTHROPIC_BASE_URL", standin_.base_url());
    o.env.emplace_back("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
    o.env.emplace_back("ORV_MEMORY_EXTRACTION_MODEL", std::nullopt);
    return testing::run_orv(args, o);
  }
  void questions(const json& answer) {
    testing::StandinReply reply = testing::anthropic_text(answer.dump());
    reply.sticky = true;
    standin_.queue(reply);
  }
  fs::path regressions() const { return dir_.path() / ".orv" / "health-regressions.json"; }

  TempDir dir_;
  db::DatabasePtr db_;
  testing::LlmStandin standin_;
  std::optional<testing::DaemonProcess> daemon_;
};

TEST_F(MemHealth, WithoutAnLlmProviderItSaysSo) {
  RunResult r = health({}, "heuristic");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "mem health needs an LLM provider to generate test questions (retrieval itself is LLM-free).\n"
            "Configure a provider in Settings, then re-run.\n");
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(MemHealth, GradesAndKeepsTheRegressionSet) {
  fact("f1", "Ada drinks genmaicha tea every morning");
  dir_.write(".orv/health-regressions.json", R"([
    {"id": "f1", "expect": ["genmaicha"], "query": "genmaicha tea", "added": "2026-01-01", "recovered": false},
    {"id": "gone", "expect": ["rooibos"], "query": "rooibos blend", "added": "2026-01-02", "recovered": false}
  ])");
  ASSERT_NO_FATAL_FAILURE(start_daemon());
  questions(json::array({{{"fact", 1}, {"questions", {"genmaicha tea every morning", "espresso machine brand"}}}}));

  RunResult r = health({});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(standin_.requests().size(), 2u);  // two draws by default
  EXPECT_TRUE(r.out.starts_with(
      "\U0001F9E0 memory health: 50% \u2014 2 of 4 natural questions found their memory (floor 0.50)\n"
      "   sampled 2 fact(s) across 2 independent draw(s); 0 circular question(s) dropped to keep the test honest\n"
      "   hardest to reach:\n"
      "   \u2717 \"espresso machine brand\" \u2192  (not in top results)\n"
      "   \u2717 \"espresso machine brand\" \u2192  (not in top results)\n"
      "   regression set: 3 tracked (1 new this run) \u2014 1 recovered, 1 still failing\n"
      "   \u23F3 since 2026-01-02: \"rooibos blend\" \u2192 rooibos\n"
      "   \u23F3 since "))
      << r.out;
  EXPECT_TRUE(r.out.ends_with(": \"espresso machine brand\" \u2192 Ada drinks genmaicha tea every morning\n")) << r.out;

  const json saved = json::parse(testing::read_file(regressions()));
  ASSERT_EQ(saved.size(), 3u) << saved;
  EXPECT_EQ(saved[0]["recovered"], true);
  EXPECT_EQ(saved[1]["recovered"], false);
  EXPECT_EQ(saved[2]["id"], "f1");
  EXPECT_EQ(saved[2]["query"], "espresso machine brand");
  EXPECT_EQ(saved[2]["expect"], json::array({"Ada drinks genmaicha tea every morning"}));
  EXPECT_EQ(saved[2]["recovered"], false);
  EXPECT_EQ(saved[2]["added"].get<std::string>().size(), 10u);

  // The JSON form: the report plus the sampling and the regression counts;
  // the miss is known by now.
  RunResult j = health({"--json", "--runs", "1"});
  ASSERT_EQ(j.code, 0) << j.err;
  const json doc = json::parse(j.out);
  EXPECT_EQ(doc["sampling_runs"], 1);
  EXPECT_EQ(doc["dropped_circular_questions"], 0);
  EXPECT_EQ(doc["regressions"], json::parse(R"({"tracked": 3, "recovered": 1, "still_failing": 2,
                                                "newly_tracked": 0})"));
  EXPECT_EQ(doc["total_queries"], 2);
  EXPECT_EQ(doc["pass_bar"], 0.9);
  EXPECT_EQ(doc["floor"], 0.5);
}

TEST_F(MemHealth, RunsAndFactsAreClamped) {
  std::string values;
  for (int i = 0; i < 120; ++i) {
    const std::string n = std::to_string(i);
    values += std::string(values.empty() ? "" : ", ") + "('k" + n + "', 'MEMORY.md', " + n + ", " + n +
              ", 'Note number " + n + " about the kiln', 'hk" + n + "', 'm', 'PREF')";
  }
  testing::exec(*db_, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, chunk_tag) "
                      "VALUES " + values);
  ASSERT_NO_FATAL_FAILURE(start_daemon());
  questions(json::array({{{"fact", 1}, {"questions", {"which note is about the kiln"}}}}));

  RunResult r = health({"--runs", "9", "--facts", "500", "--json"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const auto requests = standin_.requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& request : requests) {
    const std::string prompt = json::parse(request.body)["messages"][0]["content"].dump();
    std::size_t facts = 0;
    for (std::size_t at = prompt.find("FACT "); at != std::string::npos; at = prompt.find("FACT ", at + 1)) ++facts;
    EXPECT_EQ(facts, 100u);
  }
  EXPECT_EQ(json::parse(r.out)["sampling_runs"], 5);
}

TEST_F(MemHealth, AnEmptyVaultAndAFailedFirstDraw) {
  RunResult empty = health({});
  EXPECT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out,
            "No facts in the vault yet \u2014 nothing to test. Memory health will mean something once conversations "
            "are captured.\n");

  fact("f1", "Ada drinks genmaicha tea every morning");
  standin_.queue(testing::status_reply(400, R"({"error":{"message":"bad request"}})"));
  RunResult failed = health({});
  EXPECT_EQ(failed.code, 1);
  EXPECT_TRUE(failed.err.starts_with("Error: mem health: question generation failed: ")) << failed.err;
  EXPECT_FALSE(fs::exists(regressions()));
}

}  // namespace
}  // namespace orv
